#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "cli/global_state.h"
#include "config/config.h"
#include "config/runtime_options.h"
#include "js/run/bundle.h"
#include "js/run/init_environment.h"
#include "loader/file_system_table.h"
#include "loader/source_loader.h"
#include "metrics/builtin_metrics.h"
#include "metrics/registry.h"
#include "metrics/thresholds.h"
#include "scheduler/test_status.h"

namespace vexa::cli {

// A test read from the command line's argument, with its first initialisation done.
struct LoadedTest {
  std::string source_root_path;
  std::string pwd;
  // The main script; for an archive, the one stored in it.
  loader::SourceData source;
  // "js" or "archive".
  std::string test_type;
  // The base of `open` for standard input and the working directory an archive records.
  std::string working_directory_url;
  config::CompatibilityMode compatibility_mode = config::CompatibilityMode::extended;
  loader::FileSystemTable file_systems;
  config::RuntimeOptions runtime_options;
  std::unique_ptr<metrics::Registry> registry;
  metrics::BuiltinMetrics builtin_metrics;
  std::unique_ptr<scheduler::TestStatus> test_status;
  std::unique_ptr<js::TestPreInitState> pre_init_state;
  std::unique_ptr<js::Bundle> bundle;
};

// The loaded test with its options consolidated from every layer and derived into scenarios.
struct LoadedAndConfiguredTest {
  LoadedTest test;
  config::Config consolidated;
  config::Config derived;
  // The `thresholds` option by key; parsed and validated unless thresholds are switched off.
  std::map<std::string, metrics::Thresholds> thresholds;
};

inline constexpr std::string_view k_js_test_type = "js";
inline constexpr std::string_view k_archive_test_type = "archive";

// Reads the script or archive named by the argument ("-" for standard input) and runs its init
// stage once. An archive is recognised by its bytes unless the runtime options name the type.
base::Result<LoadedTest> load_local_test(GlobalState& state, const std::string& argument,
                                         config::RuntimeOptions runtime_options);

// The test's `thresholds` option, parsed and checked against the metrics its init stage registered,
// unless the runtime options switch thresholds off. Failures carry exit code 104.
base::Result<std::map<std::string, metrics::Thresholds>> load_test_thresholds(const LoadedTest& test,
                                                                              const config::Options& options,
                                                                              base::Logger& logger);

// The above, then the options: defaults < config file < script < environment < command line.
base::Result<LoadedAndConfiguredTest> load_and_configure_local_test(GlobalState& state, const std::string& argument,
                                                                    config::RuntimeOptions runtime_options,
                                                                    const config::Config& command_line);

}  // namespace vexa::cli

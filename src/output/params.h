#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/file_system.h"
#include "base/logger.h"
#include "base/ticker.h"
#include "config/options.h"
#include "config/runtime_options.h"
#include "scenarios/execution_step.h"

namespace vexa::output {

// One of the process's standard streams as an output sees it.
class TextWriter {
 public:
  virtual ~TextWriter() = default;
  virtual base::Status write(std::string_view text) = 0;
};

// Appends a text to a list of the usage report ("outputs", "json").
using UsageRecorder = std::function<base::Status(std::string_view key, std::string_view value)>;

// What an output is constructed from.
struct Params {
  // The output's name as written on the command line.
  std::string output_type;
  // The text after the first "=" of the --out value; empty when there is none.
  std::string config_argument;
  // This output's entry in the configuration's "collectors" table, when there is one.
  std::optional<nlohmann::json> json_config;
  std::shared_ptr<base::Logger> logger = std::make_shared<base::NullLogger>();
  std::map<std::string, std::string> environment;
  std::shared_ptr<TextWriter> standard_output;
  std::shared_ptr<TextWriter> standard_error;
  std::shared_ptr<base::FileSystem> file_system;
  // Relative file names are taken from here; the file system layer only knows absolute paths.
  std::string working_directory;
  // The URL of the test script.
  std::string script_path;
  config::Options script_options;
  config::RuntimeOptions runtime_options;
  std::vector<scenarios::ExecutionStep> execution_plan;
  UsageRecorder record_usage;
  // Time and pacing, injected so that tests neither sleep nor depend on the wall clock.
  const base::Clock* clock = &base::RealClock::instance();
  base::TickerFactory make_ticker = base::make_real_ticker;
};

// The absolute path of an output's file name: absolute names as they are, others below the
// working directory.
base::Result<std::string> resolve_output_path(const Params& params, std::string_view file_name);

}  // namespace vexa::output

#pragma once

#include <string>

#include "base/error.h"
#include "cli/archive_format.h"
#include "cli/global_state.h"
#include "cli/test_loading.h"
#include "config/config.h"
#include "config/runtime_options.h"

namespace vexa::cli {

// Whether the archive keeps the environment variables given to the test.
enum class ArchiveEnvironment : std::uint8_t { embed, exclude };

struct ArchiveCommandSettings {
  // A path, or "-" for standard output.
  std::string output = "archive.tar";
  ArchiveEnvironment environment = ArchiveEnvironment::embed;
};

// The archive of a loaded test with the given options (the consolidated ones, so that the
// shortcut options are stored rather than the scenarios derived from them).
Archive archive_from_test(const LoadedTest& test, config::Options options);

// Loads the test, consolidates its options with the command line's and writes the archive.
base::Status run_archive_command(GlobalState& state, const std::string& argument,
                                 config::RuntimeOptions runtime_options, const config::Config& command_line,
                                 const ArchiveCommandSettings& settings);

}  // namespace vexa::cli

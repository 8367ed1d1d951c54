#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cli/global_state.h"
#include "config/config.h"
#include "config/runtime_options.h"

namespace vexa::cli {

// Runs one test locally: loads and configures it, starts outputs, the metrics engine and the
// progress display, runs the scheduler, then takes everything down in the reverse order and
// ends with the summary. The result's exit code is the command's.
base::Status run_test_command(GlobalState& state, const std::string& argument, config::RuntimeOptions runtime_options,
                              const config::Config& command_line);

}  // namespace vexa::cli

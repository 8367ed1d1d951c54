#pragma once

#include <string>

#include "base/error.h"
#include "cli/global_state.h"
#include "config/config.h"
#include "config/runtime_options.h"

namespace vexa::cli {

// Runs one test locally as a TestRun (load, init, execute), then takes it down in the reverse
// order of starting. The result's exit code is the command's.
base::Status run_test_command(GlobalState& state, const std::string& argument, config::RuntimeOptions runtime_options,
                              const config::Config& command_line);

}  // namespace vexa::cli

#pragma once

#include <vector>

#include "cli/command.h"
#include "cli/global_state.h"

namespace vexa::cli {

// Runs the command line of the state and answers the exit status: 0 on success, the error's
// exit code, -1 for an error without one (the process then ends with 255), 109 for an
// unexpected internal failure. The error is logged once, with its hint.
int execute_command_line(GlobalState& state);
int execute_command_line(GlobalState& state, std::vector<CommandSpec> commands);

// Runs the command line and ends the process through the state's exit function.
[[noreturn]] void execute_with_global_state(GlobalState& state);

}  // namespace vexa::cli

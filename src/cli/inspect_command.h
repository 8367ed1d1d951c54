#pragma once

#include <string>

#include "base/error.h"
#include "cli/global_state.h"
#include "config/runtime_options.h"

namespace vexa::cli {

// Whether inspect adds the scenarios' execution requirements.
enum class ExecutionRequirements : std::uint8_t { skip, include };

// Loads the test and prints its options as indented JSON; with requirements, the derived options
// plus totalDuration and maxVUs.
base::Status run_inspect_command(GlobalState& state, const std::string& argument,
                                 config::RuntimeOptions runtime_options, ExecutionRequirements requirements);

}  // namespace vexa::cli

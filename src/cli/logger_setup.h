#pragma once

#include "base/error.h"
#include "cli/global_state.h"

namespace vexa::cli {

// Points the main logger at the destination and format the global flags ask for.
base::Status setup_loggers(GlobalState& state);
// Stops the loggers' background work, waiting at most a few seconds.
void stop_loggers(GlobalState& state);

}  // namespace vexa::cli

#pragma once

#include "base/error.h"
#include "cli/global_state.h"

namespace vexa::cli {

// Points the main logger at the destination and format the global flags ask for, starts a
// destination's background task (log file, pelor) and sends the plain line log into it; then builds
// the secret sources of --secret-source and the run's secrets manager (`state.secrets_manager`).
// Secrets for redaction are registered with `state.logger->redaction().add_secret(value)`.
base::Status setup_loggers(GlobalState& state);
// Stops the loggers' background work after their final writes, waiting at most 5 seconds.
void stop_loggers(GlobalState& state);

}  // namespace vexa::cli

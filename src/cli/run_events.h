#pragma once

#include <chrono>
#include <functional>

#include "base/context.h"
#include "base/event_bus.h"
#include "cli/global_state.h"

namespace vexa::cli {

// How long the run waits for the subscribers of one of its events at most.
inline constexpr auto k_event_wait_limit = std::chrono::minutes(30);

// Emits a phase of the run on the process's bus. The answer waits for the subscribers (at most the
// limit, not past the global run context) and logs a failed wait as a warning: it never stops the run.
std::function<void()> emit_run_event(GlobalState& state, const base::Context& global, base::Event event);

}  // namespace vexa::cli

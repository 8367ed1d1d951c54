/*
 * Emits the event at once and leaves the waiting to the returned closure, so the caller can work
 * in between; without a bus the closure does nothing.
 */
#include "cli/run_events.h"

namespace vexa::cli {

std::function<void()> emit_run_event(GlobalState& state, const base::Context& global, base::Event event) {
  if (!state.events) return [] {};
  base::EventBus::WaitFunction wait = state.events->emit(std::move(event));
  // The closure keeps a reference to state, so it must not outlive it.
  return [&state, global, wait = std::move(wait)] {
    const base::Context limited = global.with_timeout(k_event_wait_limit);
    if (base::Status waited = wait(limited); !waited) state.logger->warning(waited.error().message());
    limited.cancel();
  };
}

}  // namespace vexa::cli

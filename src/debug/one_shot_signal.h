#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/context.h"

namespace vexa::debug {

namespace detail {
struct OneShotSignalState;
}

// A signal given once and never taken back: the IDE's "ready", the resume of one pause. A thread
// waits on it; a parked fiber subscribes a wake-up instead, so nobody blocks a VU worker.
class OneShotSignal {
 public:
  using Subscription = std::uint64_t;

  OneShotSignal();

  // Gives the signal; true for the call that gave it. Subscribers run on this thread, after the
  // signal's own lock is released.
  bool give();
  bool is_given() const;

  // Blocks the calling thread until the signal is given or the context (when there is one) ends.
  void wait(const base::Context* context) const;

  // Calls the callback once when the signal is given: at once, on this thread, when it already was
  // (the answer is then 0). The callback must not block.
  Subscription subscribe(std::function<void()> callback);
  // Forgets a callback that has not run yet; one already taken by give() may still run.
  void unsubscribe(Subscription subscription);

 private:
  std::shared_ptr<detail::OneShotSignalState> m_state;
};

}  // namespace vexa::debug

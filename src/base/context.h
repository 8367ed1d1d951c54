#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace vexa::base {

namespace detail {
struct ContextState;
}

// Carries stopping through the run: cancellation with a cause, an optional deadline, children that
// end with their parent, and a done signal that a thread can wait on and a parked fiber can be woken
// by (through on_done). A Context is a cheap handle; copies share one state.
class Context {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using CallbackId = std::uint64_t;

  // The root: never ends.
  static Context background();

  // A child that ends when this context ends or when it is cancelled itself.
  Context with_cancel() const;
  // A child that also ends, with a deadline-exceeded error, at the given time.
  Context with_deadline(TimePoint deadline) const;
  Context with_timeout(std::chrono::nanoseconds timeout) const;

  // Ends this context and its children with the cause; the first cause wins. A no-op on background().
  void cancel() const;
  void cancel(Error cause) const;

  bool is_done() const;
  // Why the context ended; empty while it runs.
  std::optional<Error> cause() const;
  std::optional<TimePoint> deadline() const;

  void wait() const;
  // True when the context ended before the time.
  bool wait_until(TimePoint time) const;
  bool wait_for(std::chrono::nanoseconds timeout) const;

  // Calls the callback once when the context ends: at once, on this thread, when it already has
  // (then the answer is 0); otherwise on the thread that ends it. The callback must not block.
  CallbackId on_done(std::function<void()> callback) const;
  // Forgets a callback that has not run yet.
  void remove_on_done(CallbackId id) const;

 private:
  explicit Context(std::shared_ptr<detail::ContextState> state) : m_state(std::move(state)) {}
  std::shared_ptr<detail::ContextState> m_state;
};

Error context_canceled_error();
Error deadline_exceeded_error();

}  // namespace vexa::base

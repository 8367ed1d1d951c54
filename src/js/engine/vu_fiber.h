#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/context/fiber.hpp>
#include <boost/context/stack_context.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "js/engine/js_lock.h"
#include "js/engine/owned_isolate.h"

namespace vexa::js {

class VuWorker;
class FiberStackPool;
namespace detail {
struct VuControl;
}

// How a park ended: its completion came, or the VU is being terminated and must unwind now.
enum class ParkResult { resumed, terminated };

// The isolate data slot that points at the isolate's VuFiber (slot 0 holds the isolate's bindings).
inline constexpr std::uint32_t k_vu_fiber_isolate_slot = 1;

// The one resume of one park. Move-only: whoever completes the wait (a timer, a socket callback,
// another thread) calls resume() once, from any thread; the VU then runs again on its own worker.
class ParkToken {
 public:
  ParkToken(ParkToken&& other) noexcept
      : m_control(std::move(other.m_control)), m_generation(std::exchange(other.m_generation, 0)) {}
  ParkToken& operator=(ParkToken&& other) noexcept {
    m_control = std::move(other.m_control);
    m_generation = std::exchange(other.m_generation, 0);
    return *this;
  }
  ParkToken(const ParkToken&) = delete;
  ParkToken& operator=(const ParkToken&) = delete;
  ~ParkToken() = default;

  // Makes the parked VU runnable. A no-op when the park already ended because the VU is being
  // terminated; std::logic_error on an empty (moved-from or already used) token.
  void resume() &&;

 private:
  friend class VuFiber;
  ParkToken(std::shared_ptr<detail::VuControl> control, std::uint64_t generation)
      : m_control(std::move(control)), m_generation(generation) {}

  std::shared_ptr<detail::VuControl> m_control;
  std::uint64_t m_generation = 0;
};

// A non-owning callable that registers what a park waits for; called once, on the VU's fiber,
// with the isolate still locked, before the switch.
class ParkArm {
 public:
  template <class Arm>
  requires std::is_invocable_v<Arm&, ParkToken> ParkArm(
      Arm& arm)  // NOLINT: implicit on purpose, it only forwards a lambda
      : m_object(static_cast<void*>(&arm)),
        m_call([](void* object, ParkToken token) { (*static_cast<Arm*>(object))(std::move(token)); }) {}

  void operator()(ParkToken token) const { m_call(m_object, std::move(token)); }

 private:
  void* m_object;
  void (*m_call)(void*, ParkToken);
};

// What the VU runs on its fiber, with its isolate locked and entered and its context entered.
// The body returns when the VU ends, at the latest soon after stop_requested() turns true.
using VuBody = std::function<void(JsLock& js)>;

struct VuOptions {
  // Builds the VU's one context inside a HandleScope of its isolate; empty means a plain context.
  std::function<v8::Local<v8::Context>(v8::Isolate*)> make_context;
};

// Another thread's view of a VU: terminate it, stop it, wait for its end. Copies share the VU.
class VuHandle {
 public:
  VuHandle() = default;

  std::uint64_t id() const;
  // Interrupts the script the VU runs now or next (V8's TerminateExecution) and ends its current
  // park. The VU's body decides what comes next (cancel_termination() and go on, or return).
  void request_termination() const;
  // Terminates and tells the body to return: every later park ends at once.
  void request_stop() const;
  bool is_finished() const;
  // Blocks until the VU ended and its isolate is disposed; rethrows what escaped its body. Never
  // from the VU's own worker thread (std::logic_error: it would wait for itself).
  void wait() const;

 private:
  friend class VuWorker;
  friend class VuFiber;
  explicit VuHandle(std::shared_ptr<detail::VuControl> control) : m_control(std::move(control)) {}
  std::shared_ptr<detail::VuControl> m_control;
};

// One VU: its isolate and the fiber its body runs on. Created, resumed and destroyed only on its
// worker's thread, by the worker; script-side code reaches it through VuFiber::of(js).
//
// Tear-down order: the body returns and the fiber leaves the context, HandleScope, isolate and
// Locker, so every Global the body owned is reset inside the isolate; the fiber finishes and its
// stack returns to the pool; then the destructor hides the isolate from request_termination()
// and disposes of it. No Global may outlive the body.
class VuFiber {
 public:
  VuFiber(VuWorker& worker, FiberStackPool& stacks, std::shared_ptr<detail::VuControl> control, VuBody body,
          VuOptions options);
  ~VuFiber();
  VuFiber(const VuFiber&) = delete;
  VuFiber& operator=(const VuFiber&) = delete;

  // The VU whose isolate `js` holds; std::logic_error when that isolate is not a VU's.
  static VuFiber& of(JsLock& js);

  std::uint64_t id() const;
  // Another thread's view of this VU, to interrupt it.
  VuHandle handle() const { return VuHandle(m_control); }
  VuWorker& worker() const { return m_worker; }
  // The worker's event loop: timers and sockets that a park waits for are registered here.
  boost::asio::io_context& io_context() const;

  // Parks the VU until the token given to `arm` is resumed. Releases the isolate (Unlocker) while
  // other VUs run; on return the isolate is locked and entered again. Returns at once with
  // `terminated` when the VU is being terminated or stopped (then `arm` is not called).
  // std::logic_error when not called on this VU's own running fiber.
  ParkResult park(JsLock& js, ParkArm arm);

  bool termination_requested() const;
  bool stop_requested() const;
  // Lets the isolate run script again after a termination. Call it only once no JavaScript frame is
  // left on the stack (after the outermost call returned).
  void cancel_termination(JsLock& js);

 private:
  friend class VuWorker;
  enum class State { created, running, parked, finished };

  // Worker side: runs the fiber until it parks or ends. `terminated` tells park() why it woke.
  void switch_in(ParkResult wake_cause);
  bool finished() const { return m_state == State::finished; }
  std::exception_ptr failure() const { return m_failure; }

  boost::context::fiber run(boost::context::fiber&& scheduler);
  void run_body();
  // Leaves the isolate, unlocks it and switches to the scheduler; back when woken, re-entered.
  void switch_out();
  void apply_stack_limit();
  bool on_own_stack() const;

  VuWorker& m_worker;
  std::shared_ptr<detail::VuControl> m_control;
  VuBody m_body;
  VuOptions m_options;
  OwnedIsolate m_isolate;
  boost::context::stack_context m_stack;
  // The VU's fiber while it does not run, and the worker's scheduler while it does.
  boost::context::fiber m_fiber;
  boost::context::fiber m_scheduler;
  State m_state = State::created;
  ParkResult m_wake_cause = ParkResult::resumed;
  std::uint64_t m_park_generation = 0;
  std::exception_ptr m_failure;
};

// Parks the VU of `js`; see VuFiber::park.
template <class Arm>
ParkResult park(JsLock& js, Arm&& arm) {
  return VuFiber::of(js).park(js, ParkArm(arm));
}

}  // namespace vexa::js

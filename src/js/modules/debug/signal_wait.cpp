/*
 * Blocks the caller until a debug signal is given or a context ends, either on the calling thread
 * or by parking the VU's fiber. In the parking case the signal and the context both get a callback
 * on one shared wake object, and the first to run takes the park token and resumes the fiber.
 */
#include "js/modules/debug/signal_wait.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "js/engine/vu_fiber.h"

namespace vexa::js::modules {

namespace {

// The park's one resume, shared with callbacks that may run after the wait ended.
struct ParkedWake {
  std::mutex mutex;
  std::optional<ParkToken> token;
  bool woken = false;

  void wake() {
    std::optional<ParkToken> taken;
    {
      std::lock_guard lock(mutex);
      woken = true;
      taken.swap(token);
    }
    // Resumed after the lock is released and with the token already moved out, so a second wake
    // finds nothing and does nothing.
    if (taken) std::move(*taken).resume();
  }
};

}  // namespace

bool wait_for_signal(JsLock& js, debug::OneShotSignal& signal, const base::Context* context) {
  if (signal.is_given() || (context != nullptr && context->is_done())) return true;
  if (js.isolate->GetData(k_vu_fiber_isolate_slot) == nullptr) {
    signal.wait(context);
    return true;
  }
  VuFiber& fiber = VuFiber::of(js);
  auto wake = std::make_shared<ParkedWake>();
  debug::OneShotSignal::Subscription subscription = 0;
  base::Context::CallbackId context_callback = 0;
  auto arm = [&](ParkToken token) {
    {
      std::lock_guard lock(wake->mutex);
      wake->token.emplace(std::move(token));
    }
    // Either may call wake() at once, here, when it already happened.
    subscription = signal.subscribe([wake] { wake->wake(); });
    if (context != nullptr) context_callback = context->on_done([wake] { wake->wake(); });
  };
  const ParkResult result = fiber.park(js, arm);
  signal.unsubscribe(subscription);
  if (context != nullptr && context_callback != 0) context->remove_on_done(context_callback);
  return result == ParkResult::resumed;
}

}  // namespace vexa::js::modules

#include "js/engine/vu_event_wait.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "js/engine/vu_fiber.h"
#include "js/engine/vu_fiber_sleep.h"

namespace vexa::js {

namespace {

// How often a VU looks again at a subscriber queue that was full.
constexpr std::chrono::milliseconds k_full_queue_retry{1};

// The one resume of a park that either the last answer or the end of the context may give.
struct SharedWake {
  void fire() {
    std::optional<ParkToken> parked;
    {
      std::lock_guard lock(mutex);
      parked.swap(token);
    }
    if (parked) std::move(*parked).resume();
  }

  std::mutex mutex;
  std::optional<ParkToken> token;
};

}  // namespace

base::Status emit_and_wait_in_vu(JsLock& js, base::EventBus& bus, base::Event event, const base::Context& context) {
  std::shared_ptr<base::EventCompletion> completion = bus.publish(std::move(event), [&js, &context] {
    return !context.is_done() && sleep_for(js, k_full_queue_retry) == ParkResult::resumed;
  });
  if (!completion || completion->complete()) return {};

  auto wake = std::make_shared<SharedWake>();
  base::Context::CallbackId watcher = 0;
  auto arm = [&](ParkToken token) {
    {
      std::lock_guard lock(wake->mutex);
      wake->token = std::move(token);
    }
    // Either may fire at once, inside the arm; the second finds the token taken.
    completion->on_complete([wake] { wake->fire(); });
    watcher = context.on_done([wake] { wake->fire(); });
  };
  park(js, arm);
  completion->on_complete({});
  context.remove_on_done(watcher);
  if (completion->complete()) return {};
  return base::fail(completion->unfinished_error());
}

}  // namespace vexa::js

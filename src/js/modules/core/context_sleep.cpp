#include "js/modules/core/context_sleep.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "js/engine/vu_fiber.h"

namespace vexa::js::modules {

void sleep_until_done(JsLock& js, const base::Context& context, std::chrono::nanoseconds duration) {
  if (context.is_done() || duration <= std::chrono::nanoseconds::zero()) return;
  if (js.isolate->GetData(k_vu_fiber_isolate_slot) == nullptr) {
    (void)context.wait_for(duration);
    return;
  }
  VuFiber& fiber = VuFiber::of(js);
  boost::asio::io_context& io_context = fiber.io_context();
  // Shared with the context's callback, which may still be queued on the worker after we return.
  auto timer = std::make_shared<boost::asio::steady_timer>(io_context, duration);
  // The end of the context may come from any thread: the cancel is posted to the worker, where it
  // runs only once this fiber has parked and the wait below is registered.
  const auto watcher =
      context.on_done([timer, &io_context] { boost::asio::post(io_context, [timer] { timer->cancel(); }); });
  auto arm = [&timer](ParkToken token) {
    timer->async_wait(
        [token = std::move(token)](const boost::system::error_code&) mutable { std::move(token).resume(); });
  };
  // A terminated park needs nothing more: the interruption unwinds the script.
  (void)fiber.park(js, arm);
  context.remove_on_done(watcher);
  timer->cancel();
}

}  // namespace vexa::js::modules

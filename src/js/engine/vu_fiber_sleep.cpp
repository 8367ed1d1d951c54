#include "js/engine/vu_fiber_sleep.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vexa::js {

ParkResult sleep_for(JsLock& js, std::chrono::nanoseconds duration) {
  VuFiber& vu = VuFiber::of(js);
  // On the fiber's stack: a termination ends the park early and the timer's destructor cancels it;
  // the cancelled handler then resumes an abandoned park, which is a no-op.
  boost::asio::steady_timer timer(vu.io_context(), duration);
  auto arm = [&timer](ParkToken token) {
    timer.async_wait(
        [token = std::move(token)](const boost::system::error_code&) mutable { std::move(token).resume(); });
  };
  return vu.park(js, arm);
}

ParkResult yield_now(JsLock& js) {
  VuFiber& vu = VuFiber::of(js);
  auto arm = [&vu](ParkToken token) {
    boost::asio::post(vu.io_context(), [token = std::move(token)]() mutable { std::move(token).resume(); });
  };
  return vu.park(js, arm);
}

}  // namespace vexa::js

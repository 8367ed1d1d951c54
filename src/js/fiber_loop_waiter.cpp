#include "js/fiber_loop_waiter.h"

namespace vexa::js {

void FiberLoopWaiter::wait(JsLock& js) {
  {
    std::lock_guard lock(m_mutex);
    if (m_token) {
      m_token = false;
      return;
    }
  }
  park(js, [this](ParkToken token) {
    std::unique_lock lock(m_mutex);
    if (m_token) {
      // The wake came between the check and the park: resume at once.
      m_token = false;
      lock.unlock();
      std::move(token).resume();
      return;
    }
    m_parked = std::move(token);
  });
}

void FiberLoopWaiter::wake() {
  std::optional<ParkToken> parked;
  {
    std::lock_guard lock(m_mutex);
    if (m_parked) {
      parked.swap(m_parked);
    } else {
      m_token = true;
    }
  }
  if (parked) std::move(*parked).resume();
}

}  // namespace vexa::js

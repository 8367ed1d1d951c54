#include "js/engine/fiber_loop_waiter.h"

namespace vexa::js {

bool FiberLoopWaiter::wait(JsLock& js) {
  {
    std::lock_guard lock(m_mutex);
    if (m_token) {
      m_token = false;
      return true;
    }
  }
  const ParkResult result = park(js, [this](ParkToken token) {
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
  if (result == ParkResult::terminated) {
    // The park ended without its wake: forget the token so a later wake is kept for the next wait.
    std::lock_guard lock(m_mutex);
    m_parked.reset();
    return false;
  }
  return true;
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

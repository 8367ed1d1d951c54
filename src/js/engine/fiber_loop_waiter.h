#pragma once

#include <mutex>
#include <optional>

#include "js/engine/event_loop.h"
#include "js/engine/vu_fiber.h"

namespace vexa::js {

// Waits for the event loop by parking the VU's fiber, so its worker runs other VUs meanwhile.
class FiberLoopWaiter final : public LoopWaiter {
 public:
  bool wait(JsLock& js) override;
  void wake() override;

 private:
  std::mutex m_mutex;
  bool m_token = false;
  std::optional<ParkToken> m_parked;
};

}  // namespace vexa::js

#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "js/engine/js_lock.h"
#include "js/engine/vu_fiber.h"

namespace vexa::js {

// The work queue of one VU between its iterations: other threads post tasks, the VU's fiber runs
// them one after another and parks while there are none. Only its worker's thread touches the
// queue, so posting is one Asio post and running takes no lock.
class VuMailbox : public std::enable_shared_from_this<VuMailbox> {
 public:
  using Task = std::function<void(JsLock& js)>;

  explicit VuMailbox(VuWorker& worker) : m_worker(worker) {}

  // Queues the task for the VU; callable from any thread.
  void post(Task task);
  // On the VU's fiber: runs posted tasks until the VU is stopped. An interruption that finds the
  // VU idle is cleared, so it does not hit the next task.
  void run(JsLock& js);

 private:
  VuWorker& m_worker;
  // Worker thread only.
  std::deque<Task> m_tasks;
  std::optional<ParkToken> m_parked;
};

}  // namespace vexa::js

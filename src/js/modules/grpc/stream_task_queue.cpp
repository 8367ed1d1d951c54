/*
 * Carries steps from any thread to the event loop: one registration wakes the loop for a whole
 * batch, and run() takes the next one before running that batch.
 */
#include "js/modules/grpc/stream_task_queue.h"

#include <utility>

namespace vexa::js::modules::grpc {

std::shared_ptr<StreamTaskQueue> StreamTaskQueue::open(EventLoop& loop) {
  auto queue = std::make_shared<StreamTaskQueue>(loop);
  queue->m_wake = loop.register_callback();
  return queue;
}

void StreamTaskQueue::queue(LoopTask step) {
  std::optional<EnqueueFunction> wake;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    m_pending.push_back(std::move(step));
    // Only the caller that finds a registration wakes the loop; later steps join m_pending and go
    // out with that wake.
    wake = std::exchange(m_wake, std::nullopt);
  }
  // The loop may end once this runs, so the queue rides along only as a weak share.
  if (wake) {
    (*wake)([weak = weak_from_this()](JsLock& js) -> base::Status {
      auto self = weak.lock();
      return self ? self->run(js) : base::Status{};
    });
  }
}

base::Status StreamTaskQueue::run(JsLock& js) {
  std::vector<LoopTask> steps;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return {};
    steps = std::exchange(m_pending, {});
    m_wake = m_loop.register_callback();
  }
  for (LoopTask& step : steps) {
    base::Status status = step(js);
    if (!status) return status;
  }
  return {};
}

void StreamTaskQueue::close() {
  std::optional<EnqueueFunction> wake;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    m_closed = true;
    m_pending.clear();
    wake = std::exchange(m_wake, std::nullopt);
  }
  // An empty task uses up the registration; if a wake is already on its way, run() sees m_closed
  // and registers nothing more.
  if (wake) (*wake)([](JsLock&) -> base::Status { return {}; });
}

}  // namespace vexa::js::modules::grpc

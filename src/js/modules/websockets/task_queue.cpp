/*
 * Passes tasks from any thread to the event loop in batches, using one loop registration at a
 * time. The first task queued spends the registration on a drain, and later ones join the pending
 * list until that drain takes them. The drain takes a fresh registration before it runs its batch,
 * unless the queue was closed.
 */
#include "js/modules/websockets/task_queue.h"

namespace vexa::js::modules::websockets {

std::shared_ptr<TaskQueue> TaskQueue::create(EventLoop& loop) {
  // The constructor is private, so make_shared can't reach it.
  return std::shared_ptr<TaskQueue>(new TaskQueue(loop.register_callback()));
}

void TaskQueue::queue(LoopTask task) {
  EnqueueFunction deliver;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    m_pending.push_back(std::move(task));
    if (m_scheduled) return;
    m_scheduled = true;
    deliver = std::move(m_enqueue);
  }
  // Called after the lock is released, so the loop's code doesn't run under the mutex. The
  // captured pointer keeps the queue alive until the drain.
  deliver([self = shared_from_this()](JsLock& js) { return self->drain(js); });
}

void TaskQueue::close() {
  EnqueueFunction release;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    m_closed = true;
    // A scheduled drain releases the loop itself once it has run the last batch.
    if (m_scheduled) return;
    release = std::move(m_enqueue);
  }
  // An empty task uses up the registration, which lets the loop finish.
  release([](JsLock&) { return base::Status{}; });
}

base::Status TaskQueue::drain(JsLock& js) {
  std::vector<LoopTask> batch;
  {
    std::lock_guard lock(m_mutex);
    batch.swap(m_pending);
    m_scheduled = false;
    if (!m_closed) {
      EventLoop* loop = EventLoop::from(js.context);
      if (loop != nullptr) m_enqueue = loop->register_callback();
    }
  }
  for (std::size_t index = 0; index < batch.size(); ++index) {
    base::Status status = batch[index](js);
    // Promise reactions of one task run before the next task starts.
    js.isolate->PerformMicrotaskCheckpoint();
    if (!status) {
      // The rest waits for the next run of the loop, in front of anything queued meanwhile.
      EnqueueFunction deliver;
      {
        std::lock_guard lock(m_mutex);
        // If B fails in a batch of A, B and C, then C goes back ahead of a D queued meanwhile.
        m_pending.insert(m_pending.begin(),
                         std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(index) + 1),
                         std::make_move_iterator(batch.end()));
        if (!m_pending.empty() && !m_scheduled && m_enqueue) {
          m_scheduled = true;
          deliver = std::move(m_enqueue);
        }
      }
      if (deliver) deliver([self = shared_from_this()](JsLock& inner) { return self->drain(inner); });
      return status;
    }
  }
  return {};
}

}  // namespace vexa::js::modules::websockets

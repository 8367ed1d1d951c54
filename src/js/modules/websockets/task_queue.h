#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "js/engine/event_loop.h"

namespace vexa::js::modules::websockets {

// Carries any number of tasks from other tasks into the VU's event loop and keeps the loop alive
// until closed. Tasks queued from anywhere run in order on the VU's task; after close() new ones
// are dropped. Made on the VU's task; queue() and close() may be called from any thread.
class TaskQueue : public std::enable_shared_from_this<TaskQueue> {
 public:
  static std::shared_ptr<TaskQueue> create(EventLoop& loop);

  void queue(LoopTask task);
  // Releases the loop once the tasks queued so far have run.
  void close();

 private:
  explicit TaskQueue(EnqueueFunction keep_alive) : m_enqueue(std::move(keep_alive)) {}
  // Runs on the VU's task: takes the next registration, then runs what was queued.
  base::Status drain(JsLock& js);

  std::mutex m_mutex;
  // The loop's one outstanding registration: used once to deliver a batch (or the release).
  EnqueueFunction m_enqueue;
  std::vector<LoopTask> m_pending;
  bool m_scheduled = false;
  bool m_closed = false;
};

}  // namespace vexa::js::modules::websockets

#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "js/engine/event_loop.h"

namespace vexa::js::modules::grpc {

// Steps queued from any thread and run on the VU's event loop, in order, while the queue is open.
// It holds one registration on the loop from open to close, so the loop (and the iteration)
// waits for the stream.
class StreamTaskQueue final : public std::enable_shared_from_this<StreamTaskQueue> {
 public:
  // On the loop's task.
  static std::shared_ptr<StreamTaskQueue> open(EventLoop& loop);
  explicit StreamTaskQueue(EventLoop& loop) : m_loop(loop) {}

  // From any thread; dropped once the queue is closed.
  void queue(LoopTask step);
  // On the loop's task: releases the loop; steps not yet run are dropped.
  void close();

 private:
  base::Status run(JsLock& js);

  EventLoop& m_loop;
  std::mutex m_mutex;
  std::vector<LoopTask> m_pending;
  // The registration that wakes the loop for the next steps; empty while a wake is on its way.
  std::optional<EnqueueFunction> m_wake;
  bool m_closed = false;
};

}  // namespace vexa::js::modules::grpc

#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "js/engine/fiber_stack_pool.h"
#include "js/engine/vu_fiber.h"

namespace vexa::js {

// One VU thread: an event loop (Asio io_context) that runs the fibers of its VUs, their timers and
// the tasks other threads post. It owns its VUs' isolates, fibers and stacks; other threads only
// post tasks to it or terminate a VU.
class VuWorker {
 public:
  explicit VuWorker(std::size_t index, std::size_t stack_size = k_default_fiber_stack_size);
  // Stops (see stop()).
  ~VuWorker();
  VuWorker(const VuWorker&) = delete;
  VuWorker& operator=(const VuWorker&) = delete;

  std::size_t index() const { return m_index; }
  boost::asio::io_context& io_context() { return m_io; }
  bool running_in_this_thread() const { return m_io.get_executor().running_in_this_thread(); }

  // Runs the task on this worker's thread; callable from any thread.
  template <class Task>
  void post(Task&& task) {
    boost::asio::post(m_io, std::forward<Task>(task));
  }

  // Creates a VU (isolate, context, fiber) on this worker and starts its body there; callable from
  // any thread. The VU stays on this worker. std::logic_error once stop() began.
  VuHandle spawn(VuBody body, VuOptions options = {});

  // Stops every VU (request_stop), waits until their bodies returned and isolates are disposed,
  // then ends the loop and joins the thread. Idempotent; never from the worker's own thread.
  void stop();
  // The two halves of stop(), so a pool stops its workers in parallel.
  void begin_stop();
  void join();

 private:
  friend struct detail::VuControl;

  void start_vu(const std::shared_ptr<detail::VuControl>& control, VuBody& body, VuOptions& options);
  // Worker thread: resumes the VU of a claimed wake and retires it when its body returned.
  void resume_vu(detail::VuControl& control, ParkResult cause);
  void retire_vu(VuFiber& fiber);
  // Once stopping and without VUs: ends the loop even while waits are still registered on it.
  void end_loop();

  const std::size_t m_index;
  // Mutable: asking its executor whether this thread runs it does not change the loop.
  mutable boost::asio::io_context m_io{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_keep_running;
  // Worker thread only, from here on.
  FiberStackPool m_stacks;
  std::unordered_map<VuFiber*, std::unique_ptr<VuFiber>> m_vus;
  bool m_stopping = false;

  std::atomic<bool> m_stop_begun{false};
  std::atomic<std::uint64_t> m_next_vu_id{1};
  std::mutex m_join_mutex;
  std::thread m_thread;
};

// The fixed set of VU workers of a run.
class VuWorkerPool {
 public:
  // One worker per core this process may run on.
  static std::size_t default_worker_count();

  explicit VuWorkerPool(std::size_t worker_count = default_worker_count(),
                        std::size_t stack_size = k_default_fiber_stack_size);
  // Stops.
  ~VuWorkerPool();
  VuWorkerPool(const VuWorkerPool&) = delete;
  VuWorkerPool& operator=(const VuWorkerPool&) = delete;

  std::size_t size() const { return m_workers.size(); }
  VuWorker& worker(std::size_t index) { return *m_workers.at(index); }

  // Stops every worker in parallel and waits for all of them.
  void stop();

 private:
  std::vector<std::unique_ptr<VuWorker>> m_workers;
};

}  // namespace vexa::js

/*
 * Runs one event loop per thread and carries VUs through it: spawn() posts start_vu(), which
 * builds the fiber and switches into it, resume_vu() switches back in after a park, and
 * retire_vu() removes a finished one. Stopping is posted to the same loop, so it is ordered with
 * starts and retirements, and the loop ends once no VU is left. The pool begins the stop on all
 * workers before it joins the first.
 */
#include "js/engine/vu_worker.h"

#include <sched.h>

#include <stdexcept>

#include "base/crash_handler.h"
#include "js/engine/engine.h"
#include "js/engine/vu_fiber_control.h"

namespace vexa::js {

VuWorker::VuWorker(std::size_t index, std::size_t stack_size)
    : m_index(index), m_keep_running(boost::asio::make_work_guard(m_io)), m_stacks(stack_size) {
  // Start the platform here, not lazily on a worker, so that its start never races between workers.
  Engine::instance();
  // Started last, when the members its loop uses exist; the work guard keeps run() from returning
  // while there is nothing to do.
  m_thread = std::thread([this] {
    base::install_thread_signal_stack();
    m_io.run();
  });
}

VuWorker::~VuWorker() { stop(); }

VuHandle VuWorker::spawn(VuBody body, VuOptions options) {
  if (m_stop_begun.load()) throw std::logic_error("VuWorker::spawn after stop");
  auto control = std::make_shared<detail::VuControl>(*this, m_next_vu_id.fetch_add(1));
  post([this, control, body = std::move(body), options = std::move(options)]() mutable {
    start_vu(control, body, options);
  });
  return VuHandle(control);
}

void VuWorker::start_vu(const std::shared_ptr<detail::VuControl>& control, VuBody& body, VuOptions& options) {
  // A spawn() that passed its check just before the stop began can still arrive here; its VU
  // counts as finished without failure, and its body never runs.
  if (m_stopping) {
    control->mark_finished(nullptr);
    return;
  }
  std::unique_ptr<VuFiber> fiber;
  try {
    fiber = std::make_unique<VuFiber>(*this, m_stacks, control, std::move(body), std::move(options));
  } catch (...) {
    control->mark_finished(std::current_exception());
    return;
  }
  VuFiber& started = *fiber;
  // Both links are set before the first switch: the body may park, and resume_vu() then finds the
  // fiber through the control.
  control->fiber = &started;
  m_vus.emplace(&started, std::move(fiber));
  started.switch_in(ParkResult::resumed);
  if (started.finished()) retire_vu(started);
}

void VuWorker::resume_vu(detail::VuControl& control, ParkResult cause) {
  VuFiber& fiber = *control.fiber;
  fiber.switch_in(cause);
  if (fiber.finished()) retire_vu(fiber);
}

void VuWorker::retire_vu(VuFiber& fiber) {
  // Taken out first, because the erase below destroys the fiber that holds them.
  std::shared_ptr<detail::VuControl> control = fiber.m_control;
  std::exception_ptr failure = fiber.failure();
  control->fiber = nullptr;
  // Disposes of the isolate before anyone waiting for the VU hears that it ended.
  m_vus.erase(&fiber);
  control->mark_finished(std::move(failure));
  if (m_stopping && m_vus.empty()) end_loop();
}

void VuWorker::end_loop() {
  m_keep_running.reset();
  // Waits nobody will finish any more (a resting connection's socket watch, a timer armed for a
  // far deadline) would hold the loop until they fire: tasks already queued run, then it ends.
  post([this] { m_io.stop(); });
}

void VuWorker::begin_stop() {
  if (m_stop_begun.exchange(true)) return;
  post([this] {
    m_stopping = true;
    for (auto& [fiber, owned] : m_vus) fiber->m_control->terminate(true);
    // Without VUs no retire_vu() will follow to end the loop.
    if (m_vus.empty()) end_loop();
  });
}

void VuWorker::join() {
  if (running_in_this_thread()) throw std::logic_error("VuWorker::stop on its own thread");
  // Concurrent callers wait here; the later one finds the thread no longer joinable.
  std::lock_guard lock(m_join_mutex);
  if (m_thread.joinable()) m_thread.join();
}

void VuWorker::stop() {
  begin_stop();
  join();
}

std::size_t VuWorkerPool::default_worker_count() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0 && CPU_COUNT(&cpus) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&cpus));
  // hardware_concurrency() may return 0 when the count is unknown, hence the minimum of one.
  return std::max(1u, std::thread::hardware_concurrency());
}

VuWorkerPool::VuWorkerPool(std::size_t worker_count, std::size_t stack_size) {
  if (worker_count == 0) throw std::logic_error("VuWorkerPool needs at least one worker");
  m_workers.reserve(worker_count);
  for (std::size_t index = 0; index < worker_count; ++index)
    m_workers.push_back(std::make_unique<VuWorker>(index, stack_size));
}

VuWorkerPool::~VuWorkerPool() { stop(); }

void VuWorkerPool::stop() {
  for (auto& worker : m_workers) worker->begin_stop();
  for (auto& worker : m_workers) worker->join();
}

}  // namespace vexa::js

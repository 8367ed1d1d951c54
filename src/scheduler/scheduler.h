#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/logger.h"
#include "metrics/sample_queue.h"
#include "scenarios/execution_step.h"
#include "scenarios/executor_config.h"
#include "scheduler/controller.h"
#include "scheduler/execution_state.h"
#include "scheduler/executor.h"
#include "scheduler/test_abort.h"
#include "scheduler/test_run_state.h"
#include "ui/progress_bar.h"

namespace vexa::scheduler {

// Stops the vus/vus_max emission and waits for it; safe to call more than once.
using StopVuMetrics = std::function<void()>;

// Turns the consolidated options into a running test: initialises the VUs and executors, runs
// setup, every scenario's executor at its start time, and teardown, and keeps the run's status.
class Scheduler {
 public:
  // The test run state must outlive the scheduler; its runner, registry and logger must be set.
  static base::Result<std::unique_ptr<Scheduler>> create(TestRunState& test, std::shared_ptr<Controller> controller);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Makes the planned VUs in parallel and initialises the executors. On success returns the
  // function that stops the vus/vus_max emission; on failure that emission is already stopped.
  base::Result<StopVuMetrics> init(const TestRunContext& run, metrics::SampleQueue& samples);
  // setup, executors, teardown; teardown runs with the global context, so also after an abort.
  base::Status run(const base::Context& global, const TestRunContext& run, metrics::SampleQueue& samples);
  // Before the start, only resuming a paused run is possible; after it, only executors that
  // support pausing could be paused (no built-in one does).
  base::Status set_paused(PauseAction action);

  ExecutionState& state() const { return *m_state; }
  const std::vector<std::shared_ptr<const scenarios::ExecutorConfig>>& executor_configs() const {
    return m_executor_configs;
  }
  const std::vector<std::unique_ptr<Executor>>& executors() const { return m_executors; }
  const std::vector<scenarios::ExecutionStep>& execution_plan() const { return m_execution_plan; }
  base::Duration max_duration() const { return m_max_duration; }
  ui::ProgressBar& init_progress() { return m_init_progress; }

 private:
  Scheduler(TestRunState& test, std::shared_ptr<Controller> controller);

  base::Status init_vus_and_executors(const base::Context& context, metrics::SampleQueue& samples);
  base::Status init_vus_in_parallel(const base::Context& context, metrics::SampleQueue& samples, std::uint64_t count);
  base::Result<VuPointer> init_vu(const base::Context& context, base::Logger& logger, metrics::SampleQueue& samples);
  base::Status run_test(const base::Context& global, const TestRunContext& run, metrics::SampleQueue& samples);
  base::Status run_executors(const base::Context& run_context, metrics::SampleQueue& samples);
  base::Status run_teardown(const base::Context& global, metrics::SampleQueue& samples);
  base::Status run_executor(Executor& executor, const base::Context& context, base::Context::TimePoint executors_start,
                            metrics::SampleQueue& samples);
  void start_vu_metrics_emission(const base::Context& parent, metrics::SampleQueue samples);
  void stop_vu_metrics_emission();
  ui::ProgressReport run_statistics() const;
  base::Status substitute_abort_reason(const TestRunContext& run, base::Status result);

  TestRunState& m_test;
  std::shared_ptr<Controller> m_controller;
  std::unique_ptr<base::Logger> m_null_logger;
  base::Logger* m_logger;
  ui::ProgressBar m_init_progress;
  std::vector<std::shared_ptr<const scenarios::ExecutorConfig>> m_executor_configs;
  std::vector<std::unique_ptr<Executor>> m_executors;
  std::vector<scenarios::ExecutionStep> m_execution_plan;
  base::Duration m_max_duration{0};
  std::uint64_t m_max_possible_vus = 0;
  std::unique_ptr<ExecutionState> m_state;

  std::mutex m_emission_mutex;
  base::Context m_emission_context = base::Context::background();
  std::thread m_emission_thread;
};

}  // namespace vexa::scheduler

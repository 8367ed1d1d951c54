#pragma once

// The machinery every executor shares. An executor derives from BaseExecutor and, in run():
//
//   RunFrame frame = begin_run(context, regular_duration, config.get_graceful_stop());
//   logger().debug("Starting executor run...", {...});
//   frame.start_tracking(progress_function);            // bar, ScenarioState, tracking task
//   WaitGroup active_vus;
//   auto vu = execution_state().get_planned_vu(logger(), ActiveVuCounting::count);
//   active_vus.add();
//   start_vu(*vu, frame.scenario_context(), return_vu_function(active_vus), IterationLoop{...});
//   active_vus.wait();                                  // every VU is back in the pool
//   // frame's destructor cancels the contexts and joins the tracking task
//
// VUs are fibers: an executor never runs iterations on a thread of its own. The IterationLoop
// hooks run on the VU's worker and must not block (no sample pushes there: record what to push
// and push it from the executor's own thread once the VUs are back).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/logger.h"
#include "metrics/sample_queue.h"
#include "metrics/tag_set.h"
#include "scenarios/executor_config.h"
#include "scenarios/segmented_index.h"
#include "scheduler/execution_state.h"
#include "scheduler/executor.h"
#include "scheduler/runner.h"
#include "scheduler/scenario_state.h"
#include "scheduler/wait_group.h"
#include "ui/progress_bar.h"

namespace vexa::scheduler {

// The time windows of one executor run. The maximum-duration context is the scenario context of
// iterations; the regular-duration one ends graceful_stop earlier (it is the same context when
// graceful_stop is 0).
struct DurationContexts {
  base::Clock::TimePoint start{};
  base::Context max_duration = base::Context::background();
  base::Context regular_duration = base::Context::background();
  // Ends both contexts.
  void cancel() const { max_duration.cancel(); }
};

// Makes the contexts: start is clock.now(); the deadlines run on the real clock.
DurationContexts make_duration_contexts(const base::Context& parent, base::Duration regular_duration,
                                        base::Duration graceful_stop, const base::Clock& clock);

// Follows a run's windows on its own thread and freezes the bar: the stopping mark while VUs
// finish gracefully, then done or interrupted. join() (or the destructor) waits for it.
class ProgressTracking {
 public:
  ProgressTracking(ui::ProgressBar& bar, base::Logger& logger, base::Context parent, DurationContexts contexts,
                   base::Duration graceful_stop, std::function<ui::ProgressReport()> progress);
  ~ProgressTracking() { join(); }
  ProgressTracking(const ProgressTracking&) = delete;
  ProgressTracking& operator=(const ProgressTracking&) = delete;
  void join() {
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  std::thread m_thread;
};

class BaseExecutor;

// The common frame of one executor run. Its end (destructor) cancels the duration contexts, then
// waits for the progress tracking: declare it before anything that must finish first.
class RunFrame {
 public:
  RunFrame(BaseExecutor& executor, base::Context parent, DurationContexts contexts, base::Duration graceful_stop);
  ~RunFrame();
  RunFrame(const RunFrame&) = delete;
  RunFrame& operator=(const RunFrame&) = delete;

  const base::Context& parent() const { return m_parent; }
  // The maximum-duration context: iterations run with it and per-VU contexts derive from it.
  const base::Context& scenario_context() const { return m_contexts.max_duration; }
  const base::Context& regular_duration_context() const { return m_contexts.regular_duration; }
  base::Clock::TimePoint start() const { return m_contexts.start; }
  // Time since the start, on the state's clock.
  base::Duration elapsed() const;
  void cancel() const { m_contexts.cancel(); }

  // Installs the progress function on the bar, publishes the ScenarioState and starts tracking.
  void start_tracking(std::function<ui::ProgressReport()> progress);

 private:
  BaseExecutor& m_executor;
  base::Context m_parent;
  DurationContexts m_contexts;
  base::Duration m_graceful_stop;
  std::unique_ptr<ProgressTracking> m_tracking;
};

// The base of every executor: config, execution state, scenario logger, progress bar (left text
// = scenario name) and the scenario's iteration numbering.
class BaseExecutor : public Executor {
 public:
  BaseExecutor(std::shared_ptr<const scenarios::ExecutorConfig> config, ExecutionState& state,
               std::shared_ptr<base::Logger> logger);

  const scenarios::ExecutorConfig& config() const override { return *m_config; }
  base::Logger& logger() override { return *m_logger; }
  ui::ProgressBar& progress() override { return m_progress; }
  base::Status init(const base::Context&) override { return {}; }
  // Fails with "%s executor '%s' doesn't support pause and resume operations after its start".
  base::Status set_paused(PauseAction action) override;

  ExecutionState& execution_state() const { return m_state; }
  const base::Clock& clock() const { return *m_state.test().clock; }

  // The next (local, global) iteration numbers of this scenario, both from 0; thread-safe.
  std::pair<std::uint64_t, std::uint64_t> next_iteration_counters();
  // Run tags, plus "scenario" and (with a VU id) "vu" when those system tags are enabled.
  metrics::TagSet metric_tags(std::optional<std::uint64_t> vu_id = std::nullopt) const;

  // Sets up the duration contexts of a run; see RunFrame.
  RunFrame begin_run(const base::Context& parent, base::Duration regular_duration, base::Duration graceful_stop);

  // The iteration runner's bookkeeping after one RunOnce, with the scenario context: counts the
  // iteration as interrupted (false) or full (true); logs failures; a script's test abort aborts
  // the run. Callable from any VU's task.
  bool handle_iteration_outcome(const base::Context& scenario_context, const IterationOutcome& outcome);
  // True, after aborting the run, when the error is the script's request to abort the test.
  bool handle_interrupt(const base::Error& error);

  // The deactivate callback of every VU activated here: back to the pool (as active), then done
  // on the wait group.
  std::function<void(VuPointer)> return_vu_function(WaitGroup& active_vus);
  // The activation parameters of this scenario for one VU.
  VuActivationParams activation_params(base::Context vu_context, std::function<void(VuPointer)> deactivate);
  // Activates the VU under a per-VU child of scenario_context and starts the loop on it. On
  // leaving the loop, the loop's own finished hook runs, then the per-VU context is cancelled, so
  // the VU deactivates and the deactivate callback returns it.
  void start_vu(const VuPointer& vu, const base::Context& scenario_context, std::function<void(VuPointer)> deactivate,
                IterationLoop loop);

  // Waits until `offset` after the schedule's start, through the test run state's schedule wait;
  // false when `until` ended first.
  bool wait_for_schedule(const base::Context& until, base::Context::TimePoint start, base::Duration offset) const;

  // One dropped_iterations sample, unless the context is done.
  void push_dropped_iterations(const base::Context& context, metrics::SampleQueue& samples, std::uint64_t count,
                               std::optional<std::uint64_t> vu_id, metrics::SampleTime time);

 protected:
  // Replaces the iteration numbering, for executors that re-cut the tuple in init.
  void reset_iteration_index(const scenarios::StripedOffsets& offsets);

 private:
  std::shared_ptr<const scenarios::ExecutorConfig> m_config;
  ExecutionState& m_state;
  std::shared_ptr<base::Logger> m_logger;
  std::mutex m_iteration_index_mutex;
  scenarios::SegmentedIndex m_iteration_index;
  metrics::TagSet m_scenario_tags;
  ui::ProgressBar m_progress;
};

}  // namespace vexa::scheduler

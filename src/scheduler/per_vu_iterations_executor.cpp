/*
 * Runs a scenario in which a fixed set of VUs each does the same number of iterations within a
 * maximum duration. The calling thread takes the VUs from the pool one by one, gives each a loop
 * with its own counter, then waits until they are all back. A second counter, shared by the VUs,
 * feeds the progress display. Iterations left undone when time ran out are reported as dropped
 * after that wait.
 */
#include "scheduler/per_vu_iterations_executor.h"

#include <atomic>
#include <vector>

#include "base/message_format.h"
#include "ui/fixed_width_text.h"

namespace vexa::scheduler {

// The base gets a copy of the pointer because it is initialised before the member; moving config
// there would leave m_typed_config null.
PerVuIterationsExecutor::PerVuIterationsExecutor(std::shared_ptr<const scenarios::PerVuIterationsConfig> config,
                                                 ExecutionState& state, std::shared_ptr<base::Logger> logger)
    : BaseExecutor(config, state, std::move(logger)), m_typed_config(std::move(config)) {}

base::Status PerVuIterationsExecutor::run(const base::Context& parent, metrics::SampleQueue& samples) {
  const std::int64_t vu_count = m_typed_config->vu_share(execution_state().execution_tuple());
  const std::int64_t iterations = m_typed_config->iterations.value();
  const std::int64_t total = vu_count * iterations;
  const base::Duration max_duration = m_typed_config->max_duration.value();

  RunFrame frame = begin_run(parent, max_duration, config().get_graceful_stop());
  auto done_iterations = std::make_shared<std::atomic<std::int64_t>>(0);

  logger().debug("Starting executor run...", {{"vus", vu_count},
                                              {"iterations", iterations},
                                              {"maxDuration", base::format_duration(max_duration)},
                                              {"type", config().get_type()}});

  const std::string vus_text = ui::fixed_length_int(vu_count, vu_count) + " VUs";
  const std::string total_text = ui::fixed_length_int(total, total);
  const std::string per_vu_text = base::format_message(" iters, %d per VU", iterations);
  const std::string duration_text = base::format_duration(max_duration);
  frame.start_tracking(
      [&frame, done_iterations, vus_text, total_text, per_vu_text, duration_text, total, max_duration] {
        const std::int64_t done = done_iterations->load();
        const base::Duration elapsed = frame.elapsed();
        ui::ProgressReport report;
        std::string time_text = duration_text;
        // Past the maximum duration the bar is full however many iterations are done. Before that,
        // 30 of 100 gives 0.3, and a total of 0 counts as complete instead of dividing by zero.
        if (elapsed > max_duration) {
          report.fraction = 1;
        } else {
          report.fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
          time_text = ui::fixed_length_duration(elapsed, max_duration) + "/" + duration_text;
        }
        report.right = {vus_text, time_text, ui::fixed_length_int(done, total) + "/" + total_text + per_vu_text};
        return report;
      });

  // How far each VU got; what it left undone is pushed from this thread once the VUs are back,
  // because the loop hooks run on VU workers and must not block on the sample queue.
  struct VuProgress {
    std::uint64_t vu_id = 0;
    std::atomic<std::int64_t> next{0};
  };
  // Shared pointers because the loop hooks hold the same counters as this list, and an atomic
  // could not be moved when the vector grows.
  std::vector<std::shared_ptr<VuProgress>> vu_progress;

  WaitGroup active_vus;
  base::Status result;
  const base::Context regular = frame.regular_duration_context();
  const base::Context scenario = frame.scenario_context();
  for (std::int64_t index = 0; index < vu_count; ++index) {
    base::Result<VuPointer> vu = execution_state().get_planned_vu(logger(), ActiveVuCounting::count);
    if (!vu) {
      // VUs already started still use active_vus, so the error is kept and the loop left instead
      // of returning at once; the wait below must finish first.
      frame.cancel();
      result = std::unexpected(std::move(vu.error()));
      break;
    }
    // Counted before the start, since a VU that finished quickly could otherwise be given back
    // before it was counted.
    active_vus.add();
    auto progress = std::make_shared<VuProgress>();
    progress->vu_id = (*vu)->id();
    vu_progress.push_back(progress);
    IterationLoop loop;
    loop.want_next = [regular, progress, iterations] {
      return progress->next.load() < iterations && !regular.is_done();
    };
    loop.iteration_done = [this, scenario, progress, done_iterations](const IterationOutcome& outcome) {
      handle_iteration_outcome(scenario, outcome);
      // Counts an iteration whatever its outcome, so a failed one is neither repeated nor reported
      // as dropped.
      ++progress->next;
      done_iterations->fetch_add(1);
      return true;
    };
    start_vu(*vu, scenario, return_vu_function(active_vus), std::move(loop));
  }
  active_vus.wait();

  // A VU stops early only when the regular duration ended; an ended parent means the run is over.
  if (regular.is_done() && !parent.is_done()) {
    const metrics::SampleTime now = clock().wall_now();
    for (const auto& progress : vu_progress) {
      // With 10 iterations wanted and next at 7, 3 are reported for this VU. Read after the wait,
      // when the VUs no longer move their counters.
      const std::int64_t undone = iterations - progress->next.load();
      if (undone > 0)
        push_dropped_iterations(parent, samples, static_cast<std::uint64_t>(undone), progress->vu_id, now);
    }
  }
  return result;
}

ExecutorMaker per_vu_iterations_executor_maker() {
  return [](std::shared_ptr<const scenarios::ExecutorConfig> config, ExecutionState& state,
            std::shared_ptr<base::Logger> logger) -> base::Result<std::unique_ptr<Executor>> {
    auto typed = config_as<scenarios::PerVuIterationsConfig>(config);
    if (!typed) return std::unexpected(std::move(typed.error()));
    return std::make_unique<PerVuIterationsExecutor>(std::move(*typed), state, std::move(logger));
  };
}

}  // namespace vexa::scheduler

/*
 * Runs one pool of iterations over a group of VUs that draw from it until it is used up or the
 * time ends. The total can only be scaled once init has cut the tuple, so run calls init itself if
 * that has not happened. It then starts one loop per VU; the loops share two atomic counters,
 * which hand out iterations, feed the progress report and finally show how many iterations were
 * dropped.
 */
#include "scheduler/shared_iterations_executor.h"

#include <atomic>

#include "base/message_format.h"
#include "ui/fixed_width_text.h"

namespace vexa::scheduler {

SharedIterationsExecutor::SharedIterationsExecutor(std::shared_ptr<const scenarios::SharedIterationsConfig> config,
                                                   ExecutionState& state, std::shared_ptr<base::Logger> logger)
    : BaseExecutor(config, state, std::move(logger)), m_typed_config(std::move(config)) {}

base::Status SharedIterationsExecutor::init(const base::Context&) {
  base::Result<scenarios::ExecutionTuple> tuple =
      execution_state().execution_tuple().new_tuple_from_value(m_typed_config->vus.value());
  if (!tuple) return std::unexpected(std::move(tuple.error()));
  m_tuple = std::move(*tuple);
  reset_iteration_index(m_tuple->striped_offsets());
  return {};
}

base::Status SharedIterationsExecutor::run(const base::Context& parent, metrics::SampleQueue& samples) {
  if (!m_tuple) {
    if (base::Status initialized = init(parent); !initialized) return initialized;
  }
  const std::int64_t vu_count = m_typed_config->vu_share(execution_state().execution_tuple());
  // Scaled by the tuple re-cut in init, whereas the VU share above comes from the run's own tuple.
  const std::int64_t total = m_tuple->scale_int64(m_typed_config->iterations.value());
  const base::Duration max_duration = m_typed_config->max_duration.value();

  RunFrame frame = begin_run(parent, max_duration, config().get_graceful_stop());

  struct Counters {
    std::atomic<std::int64_t> attempted{0};
    std::atomic<std::int64_t> done{0};
  };
  // Shared ownership, because the progress callback and each VU's loop hold their own copy of the
  // pointer.
  auto counters = std::make_shared<Counters>();

  logger().debug("Starting executor run...", {{"vus", vu_count},
                                              {"iterations", total},
                                              {"maxDuration", base::format_duration(max_duration)},
                                              {"type", config().get_type()}});

  const std::string vus_text = ui::fixed_length_int(vu_count, vu_count) + " VUs";
  const std::string total_text = ui::fixed_length_int(total, total);
  const std::string duration_text = base::format_duration(max_duration);
  frame.start_tracking([&frame, counters, vus_text, total_text, duration_text, total, max_duration] {
    const std::int64_t done = counters->done.load();
    ui::ProgressReport report;
    // A total of zero reports as complete instead of dividing by zero.
    report.fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    report.right = {vus_text, ui::fixed_length_duration(frame.elapsed(), max_duration) + "/" + duration_text,
                    ui::fixed_length_int(done, total) + "/" + total_text + " shared iters"};
    return report;
  });

  WaitGroup active_vus;
  base::Status result;
  const base::Context regular = frame.regular_duration_context();
  const base::Context scenario = frame.scenario_context();
  for (std::int64_t index = 0; index < vu_count; ++index) {
    base::Result<VuPointer> vu = execution_state().get_planned_vu(logger(), ActiveVuCounting::count);
    if (!vu) {
      frame.cancel();
      result = std::unexpected(std::move(vu.error()));
      break;
    }
    active_vus.add();
    IterationLoop loop;
    loop.want_next = [regular, counters, total] {
      // Tested before claiming: a claim made after the regular duration would count as attempted
      // and be missing from the dropped iterations.
      if (regular.is_done()) return false;
      // The atomic increment keeps two VUs from claiming the same iteration. With a total of 10,
      // the call that finds 9 gets the last one; the next finds 10 and is refused, yet still
      // counts, so attempted can end above total.
      return counters->attempted.fetch_add(1) + 1 <= total;
    };
    loop.iteration_done = [this, scenario, counters](const IterationOutcome& outcome) {
      handle_iteration_outcome(scenario, outcome);
      counters->done.fetch_add(1);
      return true;
    };
    start_vu(*vu, scenario, return_vu_function(active_vus), std::move(loop));
  }
  // Also reached after a failed VU request, so the loops already started finish before the local
  // wait group goes away.
  active_vus.wait();

  const std::int64_t attempted = counters->attempted.load();
  // With a total of 100 and 97 claims, 3 are reported as dropped; an iteration that was claimed
  // but cut short is not among them.
  if (attempted < total) {
    push_dropped_iterations(parent, samples, static_cast<std::uint64_t>(total - attempted), std::nullopt,
                            clock().wall_now());
  }
  return result;
}

ExecutorMaker shared_iterations_executor_maker() {
  return [](std::shared_ptr<const scenarios::ExecutorConfig> config, ExecutionState& state,
            std::shared_ptr<base::Logger> logger) -> base::Result<std::unique_ptr<Executor>> {
    auto typed = config_as<scenarios::SharedIterationsConfig>(config);
    if (!typed) return std::unexpected(std::move(typed.error()));
    return std::make_unique<SharedIterationsExecutor>(std::move(*typed), state, std::move(logger));
  };
}

}  // namespace vexa::scheduler

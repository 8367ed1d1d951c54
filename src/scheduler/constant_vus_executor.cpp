/*
 * Keeps a fixed number of VUs iterating until the regular duration ends, then lets running
 * iterations use the graceful stop. run() takes each VU from the shared pool, counts it in a wait
 * group and starts its loop; the deactivate callback returns the VU and releases the group, which
 * run() waits on before it leaves.
 */
#include "scheduler/constant_vus_executor.h"

#include "scheduler/ramping_progress_texts.h"

namespace vexa::scheduler {

ConstantVusExecutor::ConstantVusExecutor(std::shared_ptr<const scenarios::ConstantVusConfig> config,
                                         ExecutionState& state, std::shared_ptr<base::Logger> logger)
    : BaseExecutor(config, state, std::move(logger)), m_config(std::move(config)) {}

base::Status ConstantVusExecutor::run(const base::Context& context, metrics::SampleQueue&) {
  // Only this instance's share of the VUs; a share of 0 skips the start loop.
  const std::int64_t vu_count = m_config->vu_share(execution_state().execution_tuple());
  const base::Duration duration = m_config->duration.value();
  // Declared before the frame: the frame's end cancels the contexts, which every VU outlives.
  WaitGroup active_vus;
  RunFrame frame = begin_run(context, duration, m_config->get_graceful_stop());
  logger().debug(
      "Starting executor run...",
      {{"vus", vu_count}, {"duration", base::format_duration(duration)}, {"type", std::string(m_config->get_type())}});

  const base::Clock* clock = &this->clock();
  const base::Clock::TimePoint start = frame.start();
  const std::string vus_text = std::to_string(vu_count) + " VUs";
  // vus_text is destroyed before the frame joins the tracking task, so the function needs its own
  // copy.
  frame.start_tracking([clock, start, duration, vus_text] {
    const ElapsedProgress elapsed = elapsed_progress(clock->now() - start, duration);
    return ui::ProgressReport{elapsed.fraction, {vus_text, elapsed.text}};
  });

  const base::Context regular = frame.regular_duration_context();
  const base::Context scenario = frame.scenario_context();
  for (std::int64_t index = 0; index < vu_count; ++index) {
    auto vu = execution_state().get_planned_vu(logger(), ActiveVuCounting::count);
    if (!vu) {
      // Leaving without this wait would destroy active_vus while VUs already started still have to
      // report to it. Cancelling first ends their contexts, so the wait does not last the whole
      // duration.
      frame.cancel();
      active_vus.wait();
      return std::unexpected(std::move(vu.error()));
    }
    // Counted before the start, since the VU could otherwise report done before it was added.
    active_vus.add();
    // The loop ends with the regular duration; a running iteration may finish until the scenario
    // context (the graceful stop) ends too.
    start_vu(*vu, scenario, return_vu_function(active_vus),
             IterationLoop{
                 [regular] { return !regular.is_done(); },
                 [this, scenario](const IterationOutcome& outcome) {
                   // The result is ignored, so a failed or interrupted iteration does not end the
                   // loop here; the first hook does that once the regular duration is over.
                   handle_iteration_outcome(scenario, outcome);
                   return true;
                 },
                 [] {},
             });
  }
  active_vus.wait();
  return {};
}

ExecutorMaker constant_vus_executor_maker() {
  return [](std::shared_ptr<const scenarios::ExecutorConfig> config, ExecutionState& state,
            std::shared_ptr<base::Logger> logger) -> base::Result<std::unique_ptr<Executor>> {
    auto typed = config_as<scenarios::ConstantVusConfig>(config);
    if (!typed) return std::unexpected(std::move(typed.error()));
    return std::make_unique<ConstantVusExecutor>(std::move(*typed), state, std::move(logger));
  };
}

}  // namespace vexa::scheduler

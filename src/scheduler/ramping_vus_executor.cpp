#include "scheduler/ramping_vus_executor.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/message_format.h"
#include "scheduler/ramping_progress_texts.h"
#include "scheduler/ramping_vu_handle.h"
#include "scheduler/ramping_vus_step_walk.h"

namespace vexa::scheduler {
namespace {

// The state of one run that the VU slots share: taking and giving back VUs, the count of VUs
// held, and the iteration bookkeeping.
class RampingVusRun final : public RampingVuHandleOwner {
 public:
  RampingVusRun(BaseExecutor& executor, const RunFrame& frame) : m_executor(executor), m_frame(frame) {}

  const base::Context& scenario_context() const override { return m_frame.scenario_context(); }

  base::Result<std::shared_ptr<InitializedVu>> take_vu() override {
    ExecutionState& state = m_executor.execution_state();
    auto vu = state.get_planned_vu(m_executor.logger(), ActiveVuCounting::skip);
    if (!vu) {
      m_executor.logger().error("Cannot get a VU from the buffer", {{"error", vu.error().message()}});
      m_frame.cancel();
      return vu;
    }
    m_taken.add();
    ++*m_held;
    state.mod_currently_active_vus_count(1);
    return vu;
  }

  VuActivationParams activation_params(base::Context run_context) override {
    return m_executor.activation_params(std::move(run_context), [this](VuPointer vu) {
      ExecutionState& state = m_executor.execution_state();
      state.return_vu(std::move(vu), ActiveVuCounting::skip);
      state.mod_currently_active_vus_count(-1);
      // When the steps are all walked, the last VU given back ends the wait for the graceful steps.
      if (--*m_held == 0 && m_walk_done.load()) m_nothing_held.cancel();
      m_taken.done();
    });
  }

  bool handle_iteration(const base::Context& iteration_context, const IterationOutcome& outcome) override {
    return m_executor.handle_iteration_outcome(iteration_context, outcome);
  }

  // The count of VUs held, shared with the progress function, which may outlive the run.
  std::shared_ptr<const std::atomic<std::int64_t>> held() const { return m_held; }

  // After the last raw step nothing starts VUs any more: once none is held, the remaining
  // graceful steps have nothing left to stop.
  const base::Context& mark_walk_done() {
    m_walk_done.store(true);
    if (m_held->load() == 0) m_nothing_held.cancel();
    return m_nothing_held;
  }

  void wait_until_all_returned() { m_taken.wait(); }

 private:
  BaseExecutor& m_executor;
  const RunFrame& m_frame;
  WaitGroup m_taken;
  std::shared_ptr<std::atomic<std::int64_t>> m_held = std::make_shared<std::atomic<std::int64_t>>(0);
  std::atomic<bool> m_walk_done{false};
  base::Context m_nothing_held = m_frame.scenario_context().with_cancel();
};

// The run's handles as the step walk drives them.
class HandleSlots final : public RampingVuSlots {
 public:
  HandleSlots(std::vector<std::shared_ptr<RampingVuHandle>>& handles, const base::Context& scenario)
      : m_handles(handles), m_scenario(scenario) {}

  std::size_t size() const override { return m_handles.size(); }
  bool ended() const override { return m_scenario.is_done(); }
  // A failure to take a VU was logged and ended the scenario already.
  void start(std::size_t slot) override { (void)m_handles[slot]->start(); }
  void graceful_stop(std::size_t slot) override { m_handles[slot]->graceful_stop(); }
  void hard_stop(std::size_t slot) override { m_handles[slot]->hard_stop(); }

 private:
  std::vector<std::shared_ptr<RampingVuHandle>>& m_handles;
  const base::Context& m_scenario;
};

}  // namespace

RampingVusExecutor::RampingVusExecutor(std::shared_ptr<const scenarios::RampingVusConfig> config, ExecutionState& state,
                                       std::shared_ptr<base::Logger> logger)
    : BaseExecutor(config, state, std::move(logger)), m_config(std::move(config)) {}

base::Status RampingVusExecutor::init(const base::Context&) {
  const scenarios::ExecutionTuple& tuple = execution_state().execution_tuple();
  m_raw_steps = m_config->raw_execution_steps(tuple, scenarios::FinalZeroStep::add);
  m_graceful_steps = m_config->get_execution_requirements(tuple);
  return {};
}

base::Status RampingVusExecutor::run(const base::Context& context, metrics::SampleQueue&) {
  const std::string& name = m_config->get_name();
  if (m_raw_steps.empty() || m_raw_steps.back().planned_vus != 0 || m_raw_steps.back().max_unplanned_vus != 0) {
    return base::fail(base::format_message("%s expected raw end offset at %s to be final", name,
                                           m_raw_steps.empty() ? base::Duration(0) : m_raw_steps.back().time_offset));
  }
  if (m_graceful_steps.empty() || m_graceful_steps.back().planned_vus != 0 ||
      m_graceful_steps.back().max_unplanned_vus != 0) {
    return base::fail(
        base::format_message("%s expected graceful end offset at %s to be final", name,
                             m_graceful_steps.empty() ? base::Duration(0) : m_graceful_steps.back().time_offset));
  }
  const base::Duration regular_duration = m_raw_steps.back().time_offset;
  const base::Duration max_duration = m_graceful_steps.back().time_offset;
  std::uint64_t largest = 0;
  for (const scenarios::ExecutionStep& step : m_graceful_steps) largest = std::max(largest, step.planned_vus);
  const auto max_vus = static_cast<std::int64_t>(largest);

  RunFrame frame = begin_run(context, regular_duration, max_duration - regular_duration);
  // Step offsets count from the run's start on the real clock, as the contexts' deadlines do.
  const auto walk_start = std::chrono::steady_clock::now();
  // Declared after the frame: the run waits for every VU before the frame cancels the contexts.
  RampingVusRun run_state(*this, frame);
  logger().debug("Starting executor run...", {{"type", std::string(m_config->get_type())},
                                              {"startVUs", static_cast<std::int64_t>(m_raw_steps.front().planned_vus)},
                                              {"maxVUs", max_vus},
                                              {"duration", base::format_duration(regular_duration)},
                                              {"numStages", static_cast<std::int64_t>(m_config->stages.size())}});

  const base::Clock* clock = &this->clock();
  const base::Clock::TimePoint start = frame.start();
  frame.start_tracking([clock, start, regular_duration, max_vus, held = run_state.held()] {
    const ElapsedProgress elapsed =
        elapsed_progress(clock->now() - start, regular_duration, RegularDurationText::fixed_width);
    return ui::ProgressReport{elapsed.fraction, {vu_count_text(held->load(), max_vus, max_vus), elapsed.text}};
  });

  std::vector<std::shared_ptr<RampingVuHandle>> handles;
  handles.reserve(largest);
  for (std::int64_t slot = 0; slot < max_vus; ++slot) {
    handles.push_back(std::make_shared<RampingVuHandle>(run_state, logger(), slot));
  }

  const base::Context& scenario = frame.scenario_context();
  // False when the context ended first.
  auto wait_for_offset = [this, &walk_start](const base::Context& until, base::Duration offset) {
    return wait_for_schedule(until, walk_start, offset);
  };

  HandleSlots slots(handles, scenario);
  RampingVusStepWalk walk(m_raw_steps, m_graceful_steps, slots);
  const bool walked = walk.walk_raw_steps([&](base::Duration offset) { return wait_for_offset(scenario, offset); });
  // The remaining graceful steps only stop VUs: walking them ends early once none is held.
  const base::Context& nothing_held = run_state.mark_walk_done();
  if (walked) {
    walk.walk_remaining_graceful_steps([&](base::Duration offset) { return wait_for_offset(nothing_held, offset); });
  }
  // Slots still holding a VU (the scenario ended) let it go; their VUs are then handed back.
  for (const auto& handle : handles) handle->hard_stop();
  run_state.wait_until_all_returned();
  return {};
}

ExecutorMaker ramping_vus_executor_maker() {
  return [](std::shared_ptr<const scenarios::ExecutorConfig> config, ExecutionState& state,
            std::shared_ptr<base::Logger> logger) -> base::Result<std::unique_ptr<Executor>> {
    auto typed = config_as<scenarios::RampingVusConfig>(config);
    if (!typed) return std::unexpected(std::move(typed.error()));
    return std::make_unique<RampingVusExecutor>(std::move(*typed), state, std::move(logger));
  };
}

}  // namespace vexa::scheduler

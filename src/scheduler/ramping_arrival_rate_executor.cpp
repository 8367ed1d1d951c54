/*
 * Starts iterations on a timetable drawn from a rate curve of stages. init cuts a tuple for the
 * maximum VU count and must succeed before run, which uses its striping to pick this instance's
 * starts. run converts the stages to rates per nanosecond, opens the time frame, allocates the
 * first VUs and then waits for each offset in turn before starting an iteration. The loop ends
 * with the offsets or the regular duration, and a shared atomic gap carries the current rate to
 * the progress display.
 */
#include "scheduler/ramping_arrival_rate_executor.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "scheduler/arrival_rate_progress.h"
#include "scheduler/arrival_rate_run.h"
#include "scheduler/ramping_arrival_rate_offsets.h"

namespace vexa::scheduler {

RampingArrivalRateExecutor::RampingArrivalRateExecutor(
    std::shared_ptr<const scenarios::RampingArrivalRateConfig> config, ExecutionState& state,
    std::shared_ptr<base::Logger> logger)
    : BaseExecutor(config, state, std::move(logger)), m_config(std::move(config)) {}

base::Status RampingArrivalRateExecutor::init(const base::Context&) {
  auto tuple = execution_state().execution_tuple().new_tuple_from_value(m_config->effective_max_vus());
  if (!tuple) return std::unexpected(std::move(tuple.error()));
  m_tuple = std::move(*tuple);
  // The same striped offsets feed the schedule in run, so the iteration numbers and the start
  // times follow one cut.
  reset_iteration_index(m_tuple->striped_offsets());
  return {};
}

base::Status RampingArrivalRateExecutor::run(const base::Context& context, metrics::SampleQueue& samples) {
  if (!m_tuple) return base::fail("the ramping-arrival-rate executor ran before its init");
  const scenarios::ExecutionTuple& run_tuple = execution_state().execution_tuple();
  const std::int64_t pre_allocated = run_tuple.scale_int64(m_config->pre_allocated_vus.value());
  const std::int64_t max_vus = run_tuple.scale_int64(m_config->effective_max_vus());
  // A record that skipped validation must not divide by zero below.
  if (m_config->time_unit.value() <= base::Duration(0)) return base::fail("the timeUnit must be more than 0");
  const auto time_unit = static_cast<double>(m_config->time_unit.value().count());
  const double segment_length = run_tuple.segment().float_length();

  base::Duration regular_duration(0);
  // Rates move linearly between stage ends, so the peak is the start rate or a target: a start of
  // 100 with targets 50 and 10 gives 100.
  std::int64_t largest_rate = m_config->start_rate.value();
  std::vector<RateStage> stages;
  stages.reserve(m_config->stages.size());
  for (const scenarios::Stage& stage : m_config->stages) {
    regular_duration += stage.duration.value();
    largest_rate = std::max(largest_rate, stage.target.value());
    // Whole-test rates, not scaled by the segment: the offsets walk the whole stream and keep only
    // this instance's members, so scaling here would thin the load twice.
    stages.push_back(RateStage{stage.duration.value(), static_cast<double>(stage.target.value()) / time_unit});
  }
  const double start_rate = static_cast<double>(m_config->start_rate.value()) / time_unit;
  const std::int64_t start_gap = arrival_rate_gap(start_rate * segment_length);
  // For display, so this one is scaled: a peak of 60 per minute on half the test is 1e-9 per
  // nanosecond, times 0.5 and 1e9, or 0.5 per second.
  const double max_per_second = static_cast<double>(largest_rate) / time_unit * segment_length * 1e9;

  logger().debug("Starting executor run...", {{"maxVUs", max_vus},
                                              {"preAllocatedVUs", pre_allocated},
                                              {"duration", base::format_duration(regular_duration)},
                                              {"numStages", static_cast<std::int64_t>(m_config->stages.size())},
                                              {"startTickerPeriod", base::format_duration(base::Duration(start_gap))},
                                              {"type", std::string(m_config->get_type())}});

  RunFrame frame = begin_run(context, regular_duration, m_config->get_graceful_stop());
  // Declared after the frame: its close() ends the VUs before the frame cancels and joins.
  ArrivalRateRun run_state(*this, frame, samples, pre_allocated, max_vus);
  // The gap between this instance's last two starts, for the rate shown in progress.
  auto current_gap = std::make_shared<std::atomic<std::int64_t>>(start_gap);
  const base::Clock* clock = &this->clock();
  const base::Clock::TimePoint start = frame.start();
  // Captures the counts handle and not run_state, which is destroyed before the frame while this
  // callback may still run.
  frame.start_tracking([clock, start, regular_duration, max_per_second, current_gap, counts = run_state.vu_counts()] {
    const std::int64_t gap = current_gap->load();
    // A gap of 50,000,000 ns shows as 20 per second; a gap of 0 shows as 0 instead of dividing by
    // zero.
    const double per_second = gap > 0 ? 1e9 / static_cast<double>(gap) : 0;
    return arrival_rate_progress(*counts, clock->now() - start, regular_duration, per_second, max_per_second);
  });

  if (base::Status allocated = run_state.pre_allocate(); !allocated) return allocated;

  // Offsets count from the schedule's start (after pre-allocation) on the real clock. They are
  // computed one at a time as the schedule reaches them.
  const auto schedule_start = std::chrono::steady_clock::now();
  const base::Context& regular = frame.regular_duration_context();
  RampingArrivalRateOffsets offsets(start_rate, std::move(stages), m_tuple->striped_offsets());
  base::Duration previous(0);
  while (const std::optional<base::Duration> offset = offsets.next()) {
    if (regular.is_done()) break;
    // Stored before the wait, so progress shows the rate of the start being waited for. The first
    // gap is counted from 0.
    current_gap->store((*offset - previous).count());
    previous = *offset;
    if (!wait_for_schedule(regular, schedule_start, *offset)) break;
    run_state.start_iteration();
  }
  return {};
}

ExecutorMaker ramping_arrival_rate_executor_maker() {
  return [](std::shared_ptr<const scenarios::ExecutorConfig> config, ExecutionState& state,
            std::shared_ptr<base::Logger> logger) -> base::Result<std::unique_ptr<Executor>> {
    auto typed = config_as<scenarios::RampingArrivalRateConfig>(config);
    if (!typed) return std::unexpected(std::move(typed.error()));
    return std::make_unique<RampingArrivalRateExecutor>(std::move(*typed), state, std::move(logger));
  };
}

}  // namespace vexa::scheduler

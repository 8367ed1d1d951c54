/*
 * Starts iterations at moments fixed in advance by an exact rational rate, however long earlier
 * iterations take. init() must come first: it cuts the tuple that both the iteration numbering and
 * the start schedule in run() are based on. run() then opens the frame, fills the VU pool and
 * walks this instance's share of the test's iteration stream until the regular duration ends.
 */
#include "scheduler/constant_arrival_rate_executor.h"

#include <gmpxx.h>

#include <chrono>

#include "scenarios/segmented_index.h"
#include "scheduler/arrival_rate_progress.h"
#include "scheduler/arrival_rate_run.h"

namespace vexa::scheduler {

// The base is initialized first and takes a copy of config, so moving it into the typed m_config
// afterwards is fine.
ConstantArrivalRateExecutor::ConstantArrivalRateExecutor(
    std::shared_ptr<const scenarios::ConstantArrivalRateConfig> config, ExecutionState& state,
    std::shared_ptr<base::Logger> logger)
    : BaseExecutor(config, state, std::move(logger)), m_config(std::move(config)) {}

// On failure m_tuple stays empty, and run() then refuses to start.
base::Status ConstantArrivalRateExecutor::init(const base::Context&) {
  auto tuple = execution_state().execution_tuple().new_tuple_from_value(m_config->effective_max_vus());
  if (!tuple) return std::unexpected(std::move(tuple.error()));
  m_tuple = std::move(*tuple);
  reset_iteration_index(m_tuple->striped_offsets());
  return {};
}

base::Status ConstantArrivalRateExecutor::run(const base::Context& context, metrics::SampleQueue& samples) {
  if (!m_tuple) return base::fail("the constant-arrival-rate executor ran before its init");
  const scenarios::ExecutionTuple& run_tuple = execution_state().execution_tuple();
  const base::Duration duration = m_config->duration.value();
  // VU counts are scaled by the run's tuple, while the rate and the start schedule use the re-cut
  // m_tuple.
  const std::int64_t pre_allocated = run_tuple.scale_int64(m_config->pre_allocated_vus.value());
  const std::int64_t max_vus = run_tuple.scale_int64(m_config->effective_max_vus());
  const std::int64_t time_unit = m_config->time_unit.value().count();
  // A record that skipped validation must not divide by zero below.
  if (m_config->rate.value() <= 0) return base::fail("the iteration rate must be more than 0");
  if (time_unit <= 0) return base::fail("the timeUnit must be more than 0");
  // Rates are exact: iterations per nanosecond, this instance's share scaled by its segment.
  mpq_class whole_rate(mpz_class(static_cast<long>(m_config->rate.value())), mpz_class(static_cast<long>(time_unit)));
  // GMP arithmetic expects reduced fractions, and building one from two integers does not reduce
  // it: 50 per second goes from 50/1000000000 to 1/20000000.
  whole_rate.canonicalize();
  const mpq_class instance_rate = m_tuple->segment().scale_rational(whole_rate);
  // The per-second rate and instance_gap serve the progress bar and the log; the schedule below
  // uses the whole test's gap instead.
  const double instance_per_second = instance_rate.get_d() * 1e9;
  const std::int64_t instance_gap = arrival_rate_gap(instance_rate.get_d());

  logger().debug("Starting executor run...", {{"maxVUs", max_vus},
                                              {"preAllocatedVUs", pre_allocated},
                                              {"duration", base::format_duration(duration)},
                                              {"tickerPeriod", base::format_duration(base::Duration(instance_gap))},
                                              {"type", std::string(m_config->get_type())}});

  RunFrame frame = begin_run(context, duration, m_config->get_graceful_stop());
  // Due moments count from the executor's start on the real clock, as the contexts' deadlines do.
  const auto schedule_start = std::chrono::steady_clock::now();
  // Declared after the frame: its close() ends the VUs before the frame cancels and joins.
  ArrivalRateRun run_state(*this, frame, samples, pre_allocated, max_vus);
  const base::Clock* clock = &this->clock();
  const base::Clock::TimePoint start = frame.start();
  // The frame joins the tracking task after run_state is destroyed, so the function captures the
  // counts and plain values, not run_state itself.
  frame.start_tracking([clock, start, duration, instance_per_second, counts = run_state.vu_counts()] {
    return arrival_rate_progress(*counts, clock->now() - start, duration, instance_per_second, instance_per_second);
  });

  // schedule_start is already taken, so time spent allocating VUs counts against the schedule.
  if (base::Status allocated = run_state.pre_allocate(); !allocated) return allocated;

  // The whole test's gap: this instance starts its own members of the test's iteration stream.
  const mpq_class whole_gap = 1 / whole_rate;
  // Cut to whole nanoseconds: 3 iterations per second give 333333333.
  const auto gap = static_cast<std::int64_t>(whole_gap.get_d());
  const scenarios::StripedOffsets striped = m_tuple->striped_offsets();
  const base::Context& regular = frame.regular_duration_context();
  // With start 1, offsets {2, 3} and a gap of 20 ms, the indexes are 1, 3, 6, 8 and the due
  // moments 20, 60, 120 and 160 ms. Each moment is computed from the index, so a late start does
  // not push back the ones after it.
  std::int64_t global_index = striped.start;
  for (std::size_t step = 0;; step = (step + 1) % striped.offsets.size()) {
    if (!wait_for_schedule(regular, schedule_start, base::Duration(global_index * gap))) break;
    run_state.start_iteration();
    global_index += striped.offsets[step];
  }
  return {};
}

ExecutorMaker constant_arrival_rate_executor_maker() {
  return [](std::shared_ptr<const scenarios::ExecutorConfig> config, ExecutionState& state,
            std::shared_ptr<base::Logger> logger) -> base::Result<std::unique_ptr<Executor>> {
    // A config of another type is returned as an error, and no executor is built.
    auto typed = config_as<scenarios::ConstantArrivalRateConfig>(config);
    if (!typed) return std::unexpected(std::move(typed.error()));
    return std::make_unique<ConstantArrivalRateExecutor>(std::move(*typed), state, std::move(logger));
  };
}

}  // namespace vexa::scheduler

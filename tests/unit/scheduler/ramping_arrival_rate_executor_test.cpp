#include "scheduler/ramping_arrival_rate_executor.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/clock.h"
#include "fake_vus_for_executors.h"
#include "scheduler/ramping_arrival_rate_offsets.h"
#include "ui/fixed_width_text.h"

namespace vexa::scheduler {
namespace {

using namespace std::chrono_literals;
using testing::FakeExecutionEnvironment;

std::shared_ptr<execution::RampingArrivalRateConfig> ramping_rate(
    std::int64_t start_rate, std::vector<std::pair<base::Duration, std::int64_t>> stages, std::int64_t vus) {
  auto config = std::make_shared<execution::RampingArrivalRateConfig>("ramp-rate");
  config->start_rate = base::NullInt::of(start_rate);
  for (const auto& [duration, target] : stages) {
    config->stages.push_back(execution::Stage{base::NullDuration::of(duration), base::NullInt::of(target)});
  }
  config->pre_allocated_vus = base::NullInt::of(vus);
  config->max_vus = base::NullInt::of(vus);
  config->graceful_stop = base::NullDuration::of(50ms);
  return config;
}

std::unique_ptr<Executor> make(FakeExecutionEnvironment& environment,
                               std::shared_ptr<execution::RampingArrivalRateConfig> config) {
  auto executor =
      ramping_arrival_rate_executor_maker()(std::move(config), *environment.state, environment.scenario_logger());
  EXPECT_TRUE(executor.has_value());
  EXPECT_TRUE((*executor)->init(base::Context::background()).has_value());
  return std::move(*executor);
}

// The rate ramps up, then holds: each iteration starts no earlier than the curve puts it.
TEST(RampingArrivalRateExecutorTest, FollowsTheRateThroughTheStages) {
  FakeExecutionEnvironment environment(4);
  environment.script.iteration_duration = [](std::uint64_t, std::uint64_t) { return 2ms; };
  // 0 -> 100/s over 200ms (10 iterations), then 100/s for 200ms (20 more).
  auto executor = make(environment, ramping_rate(0, {{200ms, 100}, {200ms, 100}}, 4));

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());

  RampingArrivalRateOffsets expected(0, {{200ms, 100e-9}, {200ms, 100e-9}}, execution::ExecutionTuple().striped_offsets());
  const auto records = environment.script.records();
  // The last one is due right at the end of the regular duration and may be cut.
  ASSERT_GE(records.size(), 29u);
  ASSERT_LE(records.size(), 30u);
  for (const auto& record : records) {
    const std::optional<base::Duration> due = expected.next();
    ASSERT_TRUE(due.has_value());
    EXPECT_GE(record.start - start, *due);
  }
  // Sparser while ramping up than while holding.
  EXPECT_GT(records[1].start - records[0].start, records[20].start - records[19].start);
  EXPECT_EQ(environment.dropped_iterations(), 0);
  EXPECT_EQ(environment.state->get_currently_active_vus_count(), 0);
}

// Stages at rate 0 start nothing and the run ends without waiting for them.
TEST(RampingArrivalRateExecutorTest, ZeroRateStartsNothing) {
  FakeExecutionEnvironment environment(1);
  auto executor = make(environment, ramping_rate(0, {{1s, 0}, {1s, 0}}, 1));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(environment.script.records().empty());
  EXPECT_EQ(environment.state->get_currently_active_vus_count(), 0);
}

// A busy pool drops iterations of the ramp like the constant rate does.
TEST(RampingArrivalRateExecutorTest, DropsIterationsWithoutAnIdleVu) {
  FakeExecutionEnvironment environment(1);
  environment.script.iteration_duration = [](std::uint64_t, std::uint64_t) { return 10s; };
  auto executor = make(environment, ramping_rate(50, {{100ms, 50}}, 1));
  ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());
  // Five due (20ms, ..., 100ms), the last perhaps cut by the end; only the first found the VU idle.
  EXPECT_EQ(environment.script.records().size(), 1u);
  EXPECT_GE(environment.dropped_iterations(), 3);
  EXPECT_EQ(environment.logger.count("Insufficient VUs, reached 1 active VUs and cannot initialize more"), 1);
}

// The progress shows the current rate in the width of the largest one.
TEST(RampingArrivalRateExecutorTest, ProgressTexts) {
  FakeExecutionEnvironment environment(2);
  base::SimClock clock;
  environment.test.clock = &clock;
  auto executor = make(environment, ramping_rate(20, {{100ms, 20}, {0s, 100}}, 2));
  ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());

  auto scenario = environment.state->scenario_state("ramp-rate");
  ASSERT_NE(scenario, nullptr);
  clock.advance(50ms);
  ui::ProgressReport report = scenario->progress();
  EXPECT_DOUBLE_EQ(report.fraction, 0.5);
  // The last gap was 50ms: 20 per second, printed as wide as 100.00.
  EXPECT_EQ(report.right, (std::vector<std::string>{"0/2 VUs", ui::fixed_length_duration(50ms, 100ms) + "/100ms",
                                                    "020.00 iters/s"}));
}

}  // namespace
}  // namespace vexa::scheduler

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
using test_support::Match;
using testing::FakeExecutionEnvironment;

std::shared_ptr<scenarios::RampingArrivalRateConfig> ramping_rate(
    std::int64_t start_rate, std::vector<std::pair<base::Duration, std::int64_t>> stages, std::int64_t vus) {
  auto config = std::make_shared<scenarios::RampingArrivalRateConfig>("ramp-rate");
  config->start_rate = base::NullInt::of(start_rate);
  for (const auto& [duration, target] : stages) {
    config->stages.push_back(scenarios::Stage{base::NullDuration::of(duration), base::NullInt::of(target)});
  }
  config->pre_allocated_vus = base::NullInt::of(vus);
  config->max_vus = base::NullInt::of(vus);
  config->graceful_stop = base::NullDuration::of(50ms);
  return config;
}

std::unique_ptr<Executor> make(FakeExecutionEnvironment& environment,
                               std::shared_ptr<scenarios::RampingArrivalRateConfig> config) {
  auto executor =
      ramping_arrival_rate_executor_maker()(std::move(config), *environment.state, environment.scenario_logger());
  EXPECT_TRUE(executor.has_value());
  EXPECT_TRUE((*executor)->init(base::Context::background()).has_value());
  return std::move(*executor);
}

// The rate ramps up, then holds: the schedule waits for each moment of the curve in turn and
// starts one iteration after each wait, never before it.
TEST(RampingArrivalRateExecutorTest, FollowsTheRateThroughTheStages) {
  FakeExecutionEnvironment environment(4);
  environment.script.iteration_duration = [](std::uint64_t, std::uint64_t) { return 0ms; };
  // Steps through the moments instead of sleeping until them; each step first lets the iteration
  // of the step before end, so an idle VU is always there.
  std::vector<base::Duration> waited;
  std::vector<std::size_t> started_before_wait;
  environment.test.schedule_wait = [&](const base::Context&, base::Context::TimePoint, base::Duration offset) {
    EXPECT_TRUE(environment.script.wait_until_idle_after(waited.size(), 60s));
    started_before_wait.push_back(environment.script.records().size());
    waited.push_back(offset);
    return true;
  };
  // 0 -> 1/s over 20s (10 iterations), then 1/s for 20s (20 more). The real end of the stages
  // never comes during the stepped schedule.
  auto executor = make(environment, ramping_rate(0, {{20s, 1}, {20s, 1}}, 4));
  ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());

  RampingArrivalRateOffsets curve(0, {{20s, 1e-9}, {20s, 1e-9}}, scenarios::ExecutionTuple().striped_offsets());
  std::vector<base::Duration> due;
  while (const std::optional<base::Duration> offset = curve.next()) due.push_back(*offset);
  ASSERT_EQ(due.size(), 30u);
  EXPECT_EQ(waited, due);
  for (std::size_t index = 0; index < started_before_wait.size(); ++index) {
    EXPECT_EQ(started_before_wait[index], index) << "wait " << index;
  }
  EXPECT_EQ(environment.script.records().size(), 30u);
  // Sparser while ramping up than while holding.
  EXPECT_GT(due[1] - due[0], due[20] - due[19]);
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
  EXPECT_EQ(environment.logger.count(Match::whole, "Insufficient VUs, reached 1 active VUs and cannot initialize more"),
            1U);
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
  EXPECT_EQ(report.right,
            (std::vector<std::string>{"0/2 VUs", ui::fixed_length_duration(50ms, 100ms) + "/100ms", "020.00 iters/s"}));
}

}  // namespace
}  // namespace vexa::scheduler

#include "scheduler/constant_arrival_rate_executor.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/clock.h"
#include "fake_vus_for_executors.h"
#include "scenarios/execution_segment_sequence.h"
#include "ui/fixed_width_text.h"

namespace vexa::scheduler {
namespace {

using namespace std::chrono_literals;
using test_support::Match;
using testing::FakeExecutionEnvironment;

struct RateSettings {
  std::int64_t rate = 50;
  base::Duration duration = 200ms;
  std::int64_t pre_allocated = 1;
  std::int64_t max_vus = 1;
  base::Duration graceful_stop = 50ms;
};

std::shared_ptr<scenarios::ConstantArrivalRateConfig> constant_rate(const RateSettings& settings) {
  auto config = std::make_shared<scenarios::ConstantArrivalRateConfig>("rate");
  config->rate = base::NullInt::of(settings.rate);
  config->duration = base::NullDuration::of(settings.duration);
  config->pre_allocated_vus = base::NullInt::of(settings.pre_allocated);
  config->max_vus = base::NullInt::of(settings.max_vus);
  config->graceful_stop = base::NullDuration::of(settings.graceful_stop);
  return config;
}

std::unique_ptr<Executor> make(FakeExecutionEnvironment& environment, const RateSettings& settings) {
  auto executor = constant_arrival_rate_executor_maker()(constant_rate(settings), *environment.state,
                                                         environment.scenario_logger());
  EXPECT_TRUE(executor.has_value());
  EXPECT_TRUE((*executor)->init(base::Context::background()).has_value());
  return std::move(*executor);
}

// Iterations start at the rate, each no earlier than its moment, and nothing is dropped with idle VUs.
TEST(ConstantArrivalRateExecutorTest, StartsIterationsAtTheRate) {
  FakeExecutionEnvironment environment(5);
  environment.script.iteration_duration = [](std::uint64_t, std::uint64_t) { return 5ms; };
  auto executor = make(environment, {.rate = 50, .duration = 300ms, .pre_allocated = 5, .max_vus = 5});

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());

  // Due at 0, 20ms, ..., 280ms, and perhaps at 300ms as the duration ends.
  const auto records = environment.script.records();
  ASSERT_GE(records.size(), 14u);
  ASSERT_LE(records.size(), 16u);
  for (std::size_t index = 0; index < records.size(); ++index) {
    EXPECT_GE(records[index].start - start, 20ms * static_cast<int>(index)) << index;
    EXPECT_EQ(records[index].scenario_iteration, index);
  }
  EXPECT_EQ(environment.dropped_iterations(), 0);
  EXPECT_EQ(environment.state->get_full_iteration_count(), records.size());
  EXPECT_EQ(environment.state->get_currently_active_vus_count(), 0);
}

// With its only VU busy, every due iteration is dropped and the shortage is logged once.
TEST(ConstantArrivalRateExecutorTest, CountsDroppedIterationsWhenEveryVuIsBusy) {
  FakeExecutionEnvironment environment(1);
  environment.script.iteration_duration = [](std::uint64_t, std::uint64_t) { return 10s; };
  auto executor = make(environment, {.rate = 50, .duration = 200ms, .pre_allocated = 1, .max_vus = 1});
  ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());

  EXPECT_EQ(environment.script.records().size(), 1u);
  const double dropped = environment.dropped_iterations();
  // Due at 0, 20ms, ..., 180ms and perhaps 200ms; only the first found an idle VU.
  EXPECT_GE(dropped, 9);
  EXPECT_LE(dropped, 10);
  EXPECT_EQ(environment.logger.count(Match::whole, "Insufficient VUs, reached 1 active VUs and cannot initialize more"),
            1U);
  // The long iteration is cut at the end of the graceful stop.
  EXPECT_EQ(environment.state->get_partial_iteration_count(), 1u);
  EXPECT_EQ(environment.state->get_currently_active_vus_count(), 0);
}

// A miss asks for one unplanned VU, which then takes iterations; misses while it is being made ask
// for no more.
TEST(ConstantArrivalRateExecutorTest, MakesOneUnplannedVuAtATime) {
  FakeExecutionEnvironment environment(1, 20);
  environment.runner.init_delay = 100ms;
  environment.script.iteration_duration = [](std::uint64_t, std::uint64_t) { return 10s; };
  auto executor = make(environment, {.rate = 50, .duration = 300ms, .pre_allocated = 1, .max_vus = 20});
  const std::int64_t made_before = environment.runner.vus_made();
  ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());

  // Fourteen misses, but making a VU takes 100ms: one at a time, so at most three are made.
  const std::int64_t made = environment.runner.vus_made() - made_before;
  EXPECT_GE(made, 1);
  EXPECT_LE(made, 3);
  EXPECT_EQ(environment.logger.count(Match::whole, "Starting initialization of an unplanned VU..."),
            static_cast<std::size_t>(made));
  // One still being made when the scenario's time is up fails and is logged.
  EXPECT_GE(environment.logger.count(Match::whole, "The unplanned VU finished initializing successfully!"), 1U);
  EXPECT_EQ(environment.logger.count(Match::whole, "The unplanned VU finished initializing successfully!") +
                environment.logger.count(Match::whole, "Error while allocating unplanned VU"),
            static_cast<std::size_t>(made));
  EXPECT_GE(environment.script.records().size(), 2u);
  EXPECT_EQ(environment.logger.count(Match::prefix, "Insufficient VUs"), 0U);
  EXPECT_GE(environment.dropped_iterations(), 10);
  EXPECT_EQ(environment.state->get_currently_active_vus_count(), 0);
}

// Two halves of a test start iterations at alternate moments of the whole test's schedule.
TEST(ConstantArrivalRateExecutorTest, HalvesStartAlternateIterations) {
  auto sequence = scenarios::parse_execution_segment_sequence("0,1/2,1");
  std::vector<std::vector<std::uint64_t>> global_numbers;
  for (const char* segment_text : {"0:1/2", "1/2:1"}) {
    auto segment = scenarios::parse_execution_segment(segment_text);
    auto tuple = scenarios::new_execution_tuple(*segment, *sequence);
    ASSERT_TRUE(tuple.has_value());
    FakeExecutionEnvironment environment(1, 1, *tuple);
    environment.script.iteration_duration = [](std::uint64_t, std::uint64_t) { return 1ms; };
    const auto start = std::chrono::steady_clock::now();
    auto executor = make(environment, {.rate = 20, .duration = 200ms, .pre_allocated = 2, .max_vus = 2});
    ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());
    std::vector<std::uint64_t> numbers;
    for (const auto& record : environment.script.records()) {
      numbers.push_back(record.global_iteration);
      // Global iteration g is due at g * 50ms.
      EXPECT_GE(record.start - start, 50ms * static_cast<int>(record.global_iteration));
    }
    global_numbers.push_back(numbers);
  }
  ASSERT_GE(global_numbers[0].size(), 2u);
  ASSERT_GE(global_numbers[1].size(), 2u);
  EXPECT_EQ(global_numbers[0][0], 0u);
  EXPECT_EQ(global_numbers[0][1], 2u);
  EXPECT_EQ(global_numbers[1][0], 1u);
  EXPECT_EQ(global_numbers[1][1], 3u);
}

// The progress shows busy/activated VUs, the time and the instance's rate per second.
TEST(ConstantArrivalRateExecutorTest, ProgressTexts) {
  FakeExecutionEnvironment environment(3, 12);
  base::SimClock clock;
  environment.test.clock = &clock;
  auto executor = make(environment, {.rate = 5, .duration = 100ms, .pre_allocated = 3, .max_vus = 12});
  ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());

  auto scenario = environment.state->scenario_state("rate");
  ASSERT_NE(scenario, nullptr);
  clock.advance(50ms);
  ui::ProgressReport report = scenario->progress();
  EXPECT_DOUBLE_EQ(report.fraction, 0.5);
  EXPECT_EQ(report.right,
            (std::vector<std::string>{"00/03 VUs", ui::fixed_length_duration(50ms, 100ms) + "/100ms", "5.00 iters/s"}));
  clock.advance(100ms);
  EXPECT_EQ(scenario->progress().right[1], "100ms");
}

}  // namespace
}  // namespace vexa::scheduler

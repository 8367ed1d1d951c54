#include "scheduler/ramping_vus_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "base/clock.h"
#include "fake_vus_for_executors.h"
#include "ui/fixed_width_text.h"

namespace vexa::scheduler {
namespace {

using namespace std::chrono_literals;
using test_support::Match;
using testing::FakeExecutionEnvironment;

std::shared_ptr<scenarios::RampingVusConfig> ramping_vus(std::int64_t start_vus,
                                                         std::vector<std::pair<base::Duration, std::int64_t>> stages,
                                                         base::Duration graceful_ramp_down,
                                                         base::Duration graceful_stop) {
  auto config = std::make_shared<scenarios::RampingVusConfig>("ramp");
  config->start_vus = base::NullInt::of(start_vus);
  for (const auto& [duration, target] : stages) {
    config->stages.push_back(scenarios::Stage{base::NullDuration::of(duration), base::NullInt::of(target)});
  }
  config->graceful_ramp_down = base::NullDuration::of(graceful_ramp_down);
  config->graceful_stop = base::NullDuration::of(graceful_stop);
  return config;
}

std::unique_ptr<Executor> make(FakeExecutionEnvironment& environment,
                               std::shared_ptr<scenarios::RampingVusConfig> config) {
  auto executor = ramping_vus_executor_maker()(std::move(config), *environment.state, environment.scenario_logger());
  EXPECT_TRUE(executor.has_value());
  EXPECT_TRUE((*executor)->init(base::Context::background()).has_value());
  return std::move(*executor);
}

// VUs start one by one as the stage ramps up and every VU is back in the pool at the end.
TEST(RampingVusExecutorTest, StartsVusAsTheStagesRampUp) {
  FakeExecutionEnvironment environment(4);
  environment.script.iteration_duration = [](std::uint64_t, std::uint64_t) { return 10ms; };
  auto executor = make(environment, ramping_vus(0, {{200ms, 4}, {100ms, 4}}, 0s, 100ms));

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());

  std::map<std::uint64_t, std::chrono::steady_clock::time_point> first_start;
  for (const auto& record : environment.script.records()) first_start.emplace(record.vu_id, record.start);
  ASSERT_EQ(first_start.size(), 4u);
  std::vector<std::chrono::nanoseconds> offsets;
  for (const auto& [vu, time] : first_start) offsets.push_back(time - start);
  std::sort(offsets.begin(), offsets.end());
  // VU n starts at n * 50ms: never earlier.
  for (std::size_t index = 0; index < offsets.size(); ++index) {
    EXPECT_GE(offsets[index], 50ms * static_cast<int>(index + 1)) << index;
  }
  EXPECT_EQ(environment.state->get_currently_active_vus_count(), 0);
  EXPECT_EQ(environment.state->get_partial_iteration_count(), 0u);
}

// A ramped-down VU finishes its running iteration within gracefulRampDown; with none, it is interrupted.
TEST(RampingVusExecutorTest, GracefulRampDownLetsTheIterationFinish) {
  struct Case {
    base::Duration graceful_ramp_down;
    std::uint64_t full;
    std::uint64_t interrupted;
  };
  // One VU until 200ms, iterations of 150ms: the second one runs when the VU is ramped down.
  for (const Case& test_case : {Case{500ms, 2, 0}, Case{0s, 1, 1}}) {
    FakeExecutionEnvironment environment(1);
    environment.script.iteration_duration = [](std::uint64_t, std::uint64_t) { return 150ms; };
    auto executor = make(environment, ramping_vus(1, {{100ms, 1}, {100ms, 0}}, test_case.graceful_ramp_down, 500ms));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());
    // The run ends once the VU is back, not at the end of the reservation.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 600ms);
    EXPECT_EQ(environment.state->get_full_iteration_count(), test_case.full);
    EXPECT_EQ(environment.state->get_partial_iteration_count(), test_case.interrupted);
    EXPECT_EQ(environment.state->get_currently_active_vus_count(), 0);
  }
}

// Iterations still running when gracefulStop ends are interrupted.
TEST(RampingVusExecutorTest, GracefulStopInterruptsRunningIterations) {
  FakeExecutionEnvironment environment(2);
  environment.script.iteration_duration = [](std::uint64_t, std::uint64_t) { return 10s; };
  auto executor = make(environment, ramping_vus(2, {{100ms, 2}}, 1s, 50ms));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(environment.state->get_partial_iteration_count(), 2u);
  EXPECT_EQ(environment.state->get_currently_active_vus_count(), 0);
}

// Ramping down and up again reuses the slots: a slot whose VU is still finishing carries on.
TEST(RampingVusExecutorTest, RampingUpAgainReusesSlots) {
  FakeExecutionEnvironment environment(2);
  environment.script.iteration_duration = [](std::uint64_t, std::uint64_t) { return 30ms; };
  auto executor = make(environment, ramping_vus(2, {{0s, 1}, {60ms, 1}, {0s, 2}, {60ms, 2}}, 1s, 1s));
  ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());
  EXPECT_LE(environment.script.most_running(), 2);
  EXPECT_EQ(environment.state->get_partial_iteration_count(), 0u);
  EXPECT_EQ(environment.state->get_currently_active_vus_count(), 0);
  EXPECT_EQ(environment.state->get_initialized_vus_count(), 2);
}

// A VU missing from the pool is logged and ends the scenario early, without failing the run.
TEST(RampingVusExecutorTest, MissingPoolVuStopsTheScenario) {
  FakeExecutionEnvironment environment(1);
  environment.script.iteration_duration = [](std::uint64_t, std::uint64_t) { return 10ms; };
  auto executor = make(environment, ramping_vus(2, {{10s, 2}}, 0s, 0s));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(environment.logger.count(Match::whole, "Cannot get a VU from the buffer"), 1U);
  EXPECT_EQ(environment.state->get_currently_active_vus_count(), 0);
}

// The progress shows held VUs over the plan's maximum and the time in fixed width.
TEST(RampingVusExecutorTest, ProgressTexts) {
  FakeExecutionEnvironment environment(12);
  base::SimClock clock;
  environment.test.clock = &clock;
  auto executor = make(environment, ramping_vus(12, {{100ms, 12}}, 0s, 0s));
  ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());

  auto scenario = environment.state->scenario_state("ramp");
  ASSERT_NE(scenario, nullptr);
  clock.advance(25ms);
  ui::ProgressReport report = scenario->progress();
  EXPECT_DOUBLE_EQ(report.fraction, 0.25);
  EXPECT_EQ(report.right, (std::vector<std::string>{"00/12 VUs", ui::fixed_length_duration(25ms, 100ms) + "/" +
                                                                     ui::fixed_length_duration(100ms, 100ms)}));
  clock.advance(100ms);
  report = scenario->progress();
  EXPECT_DOUBLE_EQ(report.fraction, 1.0);
  EXPECT_EQ(report.right, (std::vector<std::string>{"00/12 VUs", "100ms"}));
}

}  // namespace
}  // namespace vexa::scheduler

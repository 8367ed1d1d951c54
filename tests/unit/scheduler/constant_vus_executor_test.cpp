/*
 * Runs the constant VUs executor against a fake environment and checks what it leaves behind: the
 * iteration records, the full and partial counts, the log and the pool of VUs. Each test sizes the
 * pool through the environment, scripts how iterations behave, builds an initialized executor and
 * then calls run(), which blocks until the scenario is over. Most runs use real time, so their
 * limits are loose; the progress test puts a simulated clock in the environment to get exact
 * figures.
 */
#include "scheduler/constant_vus_executor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "base/clock.h"
#include "fake_vus_for_executors.h"
#include "ui/fixed_width_text.h"

namespace vexa::scheduler {
namespace {

using namespace std::chrono_literals;
using test_support::Match;
using testing::FakeExecutionEnvironment;

// Builds a config with these three settings under the name "looping", which is also the key the
// progress test uses to look up the scenario's state.
std::shared_ptr<scenarios::ConstantVusConfig> constant_vus(std::int64_t vus, base::Duration duration,
                                                           base::Duration graceful_stop) {
  auto config = std::make_shared<scenarios::ConstantVusConfig>("looping");
  config->vus = base::NullInt::of(vus);
  config->duration = base::NullDuration::of(duration);
  config->graceful_stop = base::NullDuration::of(graceful_stop);
  return config;
}

// Takes the executor through creation and init(), in that order, so a test can call run() straight
// away. The config is handed over; the environment is only borrowed and has to outlive the
// executor's use of its state.
std::unique_ptr<Executor> make(FakeExecutionEnvironment& environment,
                               std::shared_ptr<scenarios::ConstantVusConfig> config) {
  auto executor = constant_vus_executor_maker()(std::move(config), *environment.state, environment.scenario_logger());
  EXPECT_TRUE(executor.has_value());
  EXPECT_TRUE((*executor)->init(base::Context::background()).has_value());
  return std::move(*executor);
}

// Exactly the configured VUs loop back to back until the duration ends, then all go back to the pool.
TEST(ConstantVusExecutorTest, KeepsTheVusLoopingForTheDuration) {
  FakeExecutionEnvironment environment(5);
  environment.script.iteration_duration = [](std::uint64_t, std::uint64_t) { return 20ms; };
  auto executor = make(environment, constant_vus(5, 200ms, 200ms));

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());

  const auto records = environment.script.records();
  std::set<std::uint64_t> vus;
  for (const auto& record : records) {
    vus.insert(record.vu_id);
    // The 30ms is slack for a thread that is late to record an iteration begun just before the
    // end, so starts up to 230ms pass.
    EXPECT_LT(record.start - start, 200ms + 30ms) << "no iteration starts after the duration";
  }
  // The set drops repeated ids, so its size is the number of different VUs that ran. The next
  // check adds that all five were running at once.
  EXPECT_EQ(vus.size(), 5u);
  EXPECT_EQ(environment.script.most_running(), 5);
  // 20 ms iterations finish well within the graceful stop: none is interrupted.
  EXPECT_EQ(environment.state->get_full_iteration_count(), records.size());
  EXPECT_EQ(environment.state->get_partial_iteration_count(), 0u);
  // Each VU could fit about 200ms / 20ms = 10 iterations, 50 in all. Only half of that, 25, is
  // required, so a slow machine doesn't fail the test.
  EXPECT_GE(records.size(), 5u * 5u);
  EXPECT_EQ(environment.state->get_currently_active_vus_count(), 0);
  // Taking a VU from an empty pool fails, so five successes in a row show that all five came back.
  // Nothing is put back between the calls.
  for (int index = 0; index < 5; ++index) {
    EXPECT_TRUE(environment.state->get_planned_vu(environment.logger, ActiveVuCounting::skip).has_value());
  }
}

// An iteration still running when the graceful stop ends is interrupted and counted so.
TEST(ConstantVusExecutorTest, GracefulStopInterruptsLongIterations) {
  FakeExecutionEnvironment environment(3);
  environment.script.iteration_duration = [](std::uint64_t, std::uint64_t) { return 10s; };
  // The run should last about 50ms plus a 50ms graceful stop, 100ms in all, while each iteration
  // wants 10s. A run under 2s therefore shows that the iterations were cut short.
  auto executor = make(environment, constant_vus(3, 50ms, 50ms));

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(environment.script.interrupted(), 3);
  EXPECT_EQ(environment.state->get_partial_iteration_count(), 3u);
  EXPECT_EQ(environment.state->get_full_iteration_count(), 0u);
  EXPECT_EQ(environment.state->get_currently_active_vus_count(), 0);
}

// Iterations that fail are logged and still counted as full; the VU goes on looping.
TEST(ConstantVusExecutorTest, FailingIterationsAreLoggedAndCounted) {
  FakeExecutionEnvironment environment(1);
  environment.script.iteration_duration = [](std::uint64_t, std::uint64_t) { return 20ms; };
  // Only iteration 0 fails, so the message must be logged once, and a full count of at least 2
  // proves that the VU carried on after the failure.
  environment.script.iteration_error = [](std::uint64_t, std::uint64_t iteration) -> std::optional<base::Error> {
    if (iteration == 0) return base::Error("boom");
    return std::nullopt;
  };
  auto executor = make(environment, constant_vus(1, 100ms, 1s));
  ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());
  EXPECT_EQ(environment.logger.count(Match::whole, "boom"), 1U);
  EXPECT_GE(environment.state->get_full_iteration_count(), 2u);
}

// A VU missing from the pool ends the run with the pool's error; the VUs already taken come back.
TEST(ConstantVusExecutorTest, MissingPoolVuFailsTheRun) {
  FakeExecutionEnvironment environment(2);
  // Three VUs are wanted from a pool of two. The 10s duration makes the cause of the end clear:
  // finishing within 2s means the run gave up and did not loop to its end.
  auto executor = make(environment, constant_vus(3, 10s, 0s));
  const auto start = std::chrono::steady_clock::now();
  auto result = executor->run(base::Context::background(), environment.samples);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "could not get a VU from the buffer in 100ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(environment.state->get_currently_active_vus_count(), 0);
}

// The progress shows the VU count and the elapsed time against the duration, then the duration alone.
TEST(ConstantVusExecutorTest, ProgressTexts) {
  FakeExecutionEnvironment environment(2);
  base::SimClock clock;
  // Set before the run so that the scenario's start is taken from this clock. It moves only when
  // advanced, so the elapsed time is exactly what the test adds.
  environment.test.clock = &clock;
  auto executor = make(environment, constant_vus(2, 100ms, 0s));
  ASSERT_TRUE(executor->run(base::Context::background(), environment.samples).has_value());

  auto scenario = environment.state->scenario_state("looping");
  ASSERT_NE(scenario, nullptr);
  EXPECT_EQ(scenario->executor, "constant-vus");
  // 40ms of 100ms gives the fraction 0.4. The later step brings the total to 140ms, past the
  // duration, where the fraction stays at 1.0 and the text shows the duration alone.
  clock.advance(40ms);
  ui::ProgressReport report = scenario->progress();
  EXPECT_DOUBLE_EQ(report.fraction, 0.4);
  EXPECT_EQ(report.right, (std::vector<std::string>{"2 VUs", ui::fixed_length_duration(40ms, 100ms) + "/100ms"}));
  clock.advance(100ms);
  report = scenario->progress();
  EXPECT_DOUBLE_EQ(report.fraction, 1.0);
  EXPECT_EQ(report.right, (std::vector<std::string>{"2 VUs", "100ms"}));
}

}  // namespace
}  // namespace vexa::scheduler

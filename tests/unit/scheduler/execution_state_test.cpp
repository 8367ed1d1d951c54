#include "scheduler/execution_state.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/clock.h"
#include "fake_runner.h"
#include "scenarios/execution_segment.h"
#include "scenarios/execution_segment_sequence.h"
#include "scheduler/execution_status.h"
#include "scheduler/test_abort.h"

namespace vexa::scheduler {
namespace {

using namespace std::chrono_literals;
using iteration_testing::TestRunFixture;

scenarios::ExecutionTuple half(std::string_view segment) {
  auto tuple = scenarios::new_execution_tuple(*scenarios::parse_execution_segment(segment),
                                              *scenarios::parse_execution_segment_sequence("0,1/2,1"));
  EXPECT_TRUE(tuple);
  return *tuple;
}

// VU numbers start at 1; two halves of a test interleave their global numbers.
TEST(ExecutionStateTest, UniqueVuIdentifiersPerHalf) {
  TestRunFixture fixture;
  ExecutionState first(fixture.test, half("0:1/2"), 2, 2);
  ExecutionState second(fixture.test, half("1/2:1"), 2, 2);
  EXPECT_EQ(first.get_unique_vu_identifiers(), std::make_pair(1UL, 1UL));
  EXPECT_EQ(first.get_unique_vu_identifiers(), std::make_pair(2UL, 3UL));
  EXPECT_EQ(second.get_unique_vu_identifiers(), std::make_pair(1UL, 2UL));
  EXPECT_EQ(second.get_unique_vu_identifiers(), std::make_pair(2UL, 4UL));
}

// An empty pool warns after each attempt with the time waited so far, then fails after five.
TEST(ExecutionStateTest, PlannedVuFromEmptyPoolFailsAfterFiveAttempts) {
  TestRunFixture fixture;
  ExecutionState state(fixture.test, {}, 1, 1);
  state.set_planned_vu_wait(10ms);
  auto vu = state.get_planned_vu(fixture.logger, ActiveVuCounting::count);
  ASSERT_FALSE(vu);
  EXPECT_EQ(vu.error().message(), "could not get a VU from the buffer in 50ms");
  EXPECT_EQ(fixture.logger.messages(base::LogLevel::warning),
            (std::vector<std::string>{
                "Could not get a VU from the buffer for 10ms", "Could not get a VU from the buffer for 20ms",
                "Could not get a VU from the buffer for 30ms", "Could not get a VU from the buffer for 40ms"}));
  EXPECT_EQ(state.get_currently_active_vus_count(), 0);
}

// Taking a VU as active counts it until it is returned; the default wait is 400 ms per attempt.
TEST(ExecutionStateTest, PlannedVuCountsActiveUntilReturned) {
  TestRunFixture fixture;
  ExecutionState state(fixture.test, {}, 1, 1);
  state.add_initialized_vu(*fixture.runner.new_vu(base::Context::background(), 1, 1, fixture.samples));
  EXPECT_EQ(state.get_initialized_vus_count(), 1);
  auto vu = state.get_planned_vu(fixture.logger, ActiveVuCounting::count);
  ASSERT_TRUE(vu);
  EXPECT_EQ(state.get_currently_active_vus_count(), 1);
  state.return_vu(*vu, ActiveVuCounting::count);
  EXPECT_EQ(state.get_currently_active_vus_count(), 0);
  ASSERT_TRUE(state.get_planned_vu(fixture.logger, ActiveVuCounting::skip));
  EXPECT_EQ(state.get_currently_active_vus_count(), 0);
}

// Unplanned VUs are made while the budget lasts, then pool VUs are reused; no maker is an error.
TEST(ExecutionStateTest, UnplannedVusUseTheBudgetThenThePool) {
  TestRunFixture fixture;
  ExecutionState state(fixture.test, {}, 0, 1);
  auto missing = state.get_unplanned_vu(base::Context::background(), fixture.logger);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "initVUFunc wasn't set in the execution state");

  // The failed attempt above used up the budget of one.
  ExecutionState budgeted(fixture.test, {}, 0, 1);
  budgeted.set_init_vu_function([&fixture](const base::Context& context, base::Logger&) {
    return fixture.runner.new_vu(context, 1, 1, fixture.samples);
  });
  auto made = budgeted.get_unplanned_vu(base::Context::background(), fixture.logger);
  ASSERT_TRUE(made);
  EXPECT_EQ(budgeted.get_initialized_vus_count(), 1);
  EXPECT_TRUE(fixture.logger.has(base::LogLevel::debug, test_support::Match::whole,
                                 "Initializing an unplanned VU, this may affect test results"));

  budgeted.return_vu(*made, ActiveVuCounting::skip);
  auto reused = budgeted.get_unplanned_vu(base::Context::background(), fixture.logger);
  ASSERT_TRUE(reused);
  EXPECT_EQ(*reused, *made);
  EXPECT_EQ(budgeted.get_initialized_vus_count(), 1);
  EXPECT_TRUE(fixture.logger.has(base::LogLevel::debug, test_support::Match::whole,
                                 "Reusing a previously initialized unplanned VU"));
}

// The run duration leaves out paused spans after the start, and stops growing while paused.
TEST(ExecutionStateTest, RunDurationExcludesPausedTime) {
  TestRunFixture fixture;
  base::SimClock clock;
  fixture.test.clock = &clock;
  ExecutionState state(fixture.test, {}, 0, 0);
  EXPECT_EQ(state.get_current_test_run_duration(), 0s);

  ASSERT_TRUE(state.pause());
  clock.advance(10s);  // paused before the start: not part of the run
  ASSERT_TRUE(state.resume());
  state.mark_started();
  clock.advance(1s);
  ASSERT_TRUE(state.pause());
  clock.advance(5s);
  EXPECT_EQ(state.get_current_test_run_duration(), 1s);
  ASSERT_TRUE(state.resume());
  clock.advance(2s);
  EXPECT_EQ(state.get_current_test_run_duration(), 3s);
  state.mark_ended();
  clock.advance(7s);
  EXPECT_EQ(state.get_current_test_run_duration(), 3s);
  EXPECT_EQ(state.get_current_execution_status(), ExecutionStatus::ended);
}

// Pausing twice or resuming a running test fails; the resume queue is open exactly while paused.
TEST(ExecutionStateTest, PauseAndResumeRules) {
  TestRunFixture fixture;
  ExecutionState state(fixture.test, {}, 0, 0);
  EXPECT_TRUE(state.resume_notify().is_closed());
  auto resumed = state.resume();
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error().message(), "test execution wasn't paused");

  ASSERT_TRUE(state.pause());
  EXPECT_TRUE(state.is_paused());
  base::Channel<char> waiting = state.resume_notify();
  EXPECT_FALSE(waiting.is_closed());
  auto again = state.pause();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "test execution was already paused");

  ASSERT_TRUE(state.resume());
  EXPECT_TRUE(waiting.is_closed());
  EXPECT_FALSE(state.is_paused());
}

// A second start or end of the same state is a programming fault.
TEST(ExecutionStateTest, SecondStartOrEndThrows) {
  TestRunFixture fixture;
  ExecutionState state(fixture.test, {}, 0, 0);
  state.mark_started();
  EXPECT_THROW(state.mark_started(), std::logic_error);
  state.mark_ended();
  EXPECT_THROW(state.mark_ended(), std::logic_error);
}

// Status texts are the names, with a numbered form for unknown values.
TEST(ExecutionStatusTest, TextForm) {
  EXPECT_EQ(to_string(ExecutionStatus::created), "Created");
  EXPECT_EQ(to_string(ExecutionStatus::init_vus), "InitVUs");
  EXPECT_EQ(to_string(ExecutionStatus::paused_before_run), "PausedBeforeRun");
  EXPECT_EQ(to_string(ExecutionStatus::marked_as_failed), "MarkedAsFailed");
  EXPECT_EQ(to_string(static_cast<ExecutionStatus>(12)), "ExecutionStatus(12)");
}

// The first abort reason wins; a later one is only logged, and the run context ends once.
TEST(TestAbortTest, SecondAbortKeepsTheFirstReason) {
  test_support::RecordingLogger logger;
  TestRunContext run = new_test_run_context(base::Context::background(), logger);
  EXPECT_FALSE(cancel_reason_if_test_aborted(run));
  EXPECT_TRUE(abort_test_run(run, base::Error("thresholds crossed")));
  EXPECT_TRUE(run.context.is_done());
  EXPECT_TRUE(abort_test_run(run, base::Error("user stop")));
  EXPECT_EQ(cancel_reason_if_test_aborted(run)->message(), "thresholds crossed");
  EXPECT_TRUE(logger.has(base::LogLevel::debug, test_support::Match::whole,
                         "test abort with reason 'user stop' was attempted when the test was already aborted due to "
                         "'thresholds crossed'"));
  EXPECT_FALSE(abort_test_run(TestRunContext{}, base::Error("nobody listens")));
}

}  // namespace
}  // namespace vexa::scheduler

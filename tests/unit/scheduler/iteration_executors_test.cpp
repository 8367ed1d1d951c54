/*
 * Runs the shared-iterations and per-VU-iterations executors on pools of fake VUs and checks what
 * is left behind: full and partial counts, iteration numbers, drop samples, log lines and progress
 * texts. A test builds a fixture, sets the script function if the default does not suit, fills an
 * execution state with VUs and runs an executor on that state. The results are then read from the
 * state, the runner's recorded calls and the samples drained from the fixture. The
 * shared-iterations tests call init before run, while the per-VU ones go straight to run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "fake_runner.h"
#include "scenarios/execution_segment.h"
#include "scenarios/execution_segment_sequence.h"
#include "scenarios/per_vu_iterations_config.h"
#include "scenarios/shared_iterations_config.h"
#include "scheduler/execution_state.h"
#include "scheduler/per_vu_iterations_executor.h"
#include "scheduler/shared_iterations_executor.h"

namespace vexa::scheduler {
namespace {

using namespace std::chrono_literals;
using iteration_testing::IterationCall;
using iteration_testing::TestRunFixture;

// Both counts are for the whole test, before any segment is applied: 2 VUs and 5 iterations on
// half a test become 1 VU and 3 or 2 iterations. The name "shared" comes back as the scenario tag
// and the left progress text.
std::shared_ptr<scenarios::SharedIterationsConfig> shared_iterations(std::int64_t vus, std::int64_t iterations,
                                                                     base::Duration max_duration,
                                                                     base::Duration graceful_stop) {
  auto config = std::make_shared<scenarios::SharedIterationsConfig>("shared");
  config->vus = base::NullInt::of(vus);
  config->iterations = base::NullInt::of(iterations);
  config->max_duration = base::NullDuration::of(max_duration);
  config->graceful_stop = base::NullDuration::of(graceful_stop);
  return config;
}

// Here the iteration count belongs to a single VU, not to the scenario: 2 VUs with 50 iterations
// are 100 in all. The name "per-vu" comes back as the scenario tag of the drop samples.
std::shared_ptr<scenarios::PerVuIterationsConfig> per_vu_iterations(std::int64_t vus, std::int64_t iterations,
                                                                    base::Duration max_duration,
                                                                    base::Duration graceful_stop) {
  auto config = std::make_shared<scenarios::PerVuIterationsConfig>("per-vu");
  config->vus = base::NullInt::of(vus);
  config->iterations = base::NullInt::of(iterations);
  config->max_duration = base::NullDuration::of(max_duration);
  config->graceful_stop = base::NullDuration::of(graceful_stop);
  return config;
}

// Both strings must be valid, because the parsed values are dereferenced right after the checks.
// The checks are EXPECT and not ASSERT since gtest's ASSERT macros return without a value and so
// do not compile in a function that returns one.
scenarios::ExecutionTuple tuple_for(std::string_view segment, std::string_view sequence) {
  auto parsed_segment = scenarios::parse_execution_segment(segment);
  auto parsed_sequence = scenarios::parse_execution_segment_sequence(sequence);
  EXPECT_TRUE(parsed_segment && parsed_sequence);
  auto tuple = scenarios::new_execution_tuple(*parsed_segment, *parsed_sequence);
  EXPECT_TRUE(tuple);
  return *tuple;
}

// An execution state whose pool holds the given number of fake VUs.
std::unique_ptr<ExecutionState> state_with_vus(TestRunFixture& fixture, std::uint64_t vus,
                                               scenarios::ExecutionTuple tuple = {}) {
  // The planned and the maximum number of VUs are the same, so the state has no room for VUs
  // beyond the ones added below.
  auto state = std::make_unique<ExecutionState>(fixture.test, std::move(tuple), vus, vus);
  for (std::uint64_t index = 0; index < vus; ++index) {
    // The ids come from the state and not from the loop index; the first two local ids are 1 and
    // 2, which the per-VU drop test relies on.
    auto [local_id, global_id] = state->get_unique_vu_identifiers();
    auto vu = fixture.runner.new_vu(base::Context::background(), local_id, global_id, fixture.samples);
    state->add_initialized_vu(*vu);
  }
  return state;
}

// An iteration that takes `duration` unless the VU is released first.
iteration_testing::RunOnce iteration_taking(base::Duration duration) {
  return [duration](const IterationCall& call) -> std::optional<base::Error> {
    // The wait ends early when the call's context ends. Its result is ignored and no error is
    // returned, so this function does not itself tell a full iteration from an interrupted one.
    call.context.wait_for(duration);
    return std::nullopt;
  };
}

// shared-iterations that finishes in time runs exactly the total, numbered 0..N-1, with no drop.
TEST(SharedIterationsExecutorTest, RunsExactlyTheTotalWithoutDrops) {
  TestRunFixture fixture;
  auto state = state_with_vus(fixture, 10);
  SharedIterationsExecutor executor(shared_iterations(10, 100, 10s, 0s), *state, nullptr);
  ASSERT_TRUE(executor.init(base::Context::background()));
  ASSERT_TRUE(executor.run(base::Context::background(), fixture.samples));

  EXPECT_EQ(state->get_full_iteration_count(), 100U);
  EXPECT_EQ(state->get_partial_iteration_count(), 0U);
  EXPECT_EQ(state->get_currently_active_vus_count(), 0);
  std::set<std::uint64_t> global_numbers;
  for (const IterationCall& call : fixture.runner.calls()) global_numbers.insert(call.counters->second);
  // A repeated number would shrink the set below 100. A hundred distinct unsigned numbers with 99
  // as the largest can only be 0 to 99, so none was skipped either.
  EXPECT_EQ(global_numbers.size(), 100U);
  EXPECT_EQ(*global_numbers.rbegin(), 99U);
  EXPECT_TRUE(fixture.drain(fixture.test.builtin_metrics.dropped_iterations).empty());
}

// shared-iterations cut short by maxDuration pushes one sample counting the iterations never started.
TEST(SharedIterationsExecutorTest, MaxDurationPushesOneDroppedSample) {
  TestRunFixture fixture;
  fixture.runner.run_once = iteration_taking(20ms);
  auto state = state_with_vus(fixture, 2);
  // Two VUs at 20ms an iteration need about 1s for 100 iterations, so the 100ms limit stops them
  // after roughly ten.
  SharedIterationsExecutor executor(shared_iterations(2, 100, 100ms, 0s), *state, nullptr);
  ASSERT_TRUE(executor.init(base::Context::background()));
  ASSERT_TRUE(executor.run(base::Context::background(), fixture.samples));

  // Partial iterations count as started too, because with no graceful stop the limit can cut one
  // midway. The number depends on timing, so the expected drop is derived from it: 8 full and 2
  // partial would leave 90 dropped.
  const std::uint64_t started = state->get_full_iteration_count() + state->get_partial_iteration_count();
  // This also guards the unsigned subtraction below, which would wrap round if more than 100 had
  // started.
  ASSERT_LT(started, 100U);
  auto dropped = fixture.drain(fixture.test.builtin_metrics.dropped_iterations);
  ASSERT_EQ(dropped.size(), 1U);
  EXPECT_EQ(dropped[0].value, static_cast<double>(100 - started));
  EXPECT_EQ(dropped[0].tags().get("scenario"), "shared");
  EXPECT_FALSE(dropped[0].tags().get("vu").has_value());
  // Every VU was given back.
  EXPECT_EQ(state->get_currently_active_vus_count(), 0);
}

// Two halves (0,1/2,1) of 2 VUs and 5 iterations run 3 and 2 iterations, numbered 0,2,4 and 1,3.
TEST(SharedIterationsExecutorTest, SegmentHalvesShareIterationNumbers) {
  // The five numbers 0 to 4 go to the halves in turn, so the first half gets 0, 2 and 4 and the
  // second gets 1 and 3.
  const std::vector<std::pair<std::string, std::vector<std::uint64_t>>> cases = {
      {"0:1/2", {0, 2, 4}},
      {"1/2:1", {1, 3}},
  };
  for (const auto& [segment, expected] : cases) {
    SCOPED_TRACE(segment);
    // A new fixture for each case keeps the calls of the first half out of the second half's list.
    TestRunFixture fixture;
    const scenarios::ExecutionTuple tuple = tuple_for(segment, "0,1/2,1");
    // Half of the 2 configured VUs is 1, so the pool holds one. The config below still carries the
    // whole test's numbers, and the tuple in the state cuts them down.
    auto state = state_with_vus(fixture, 1, tuple);
    SharedIterationsExecutor executor(shared_iterations(2, 5, 10s, 0s), *state, nullptr);
    ASSERT_TRUE(executor.init(base::Context::background()));
    ASSERT_TRUE(executor.run(base::Context::background(), fixture.samples));

    std::vector<std::uint64_t> global_numbers;
    for (const IterationCall& call : fixture.runner.calls()) global_numbers.push_back(call.counters->second);
    std::sort(global_numbers.begin(), global_numbers.end());
    EXPECT_EQ(global_numbers, expected);
    EXPECT_EQ(state->get_full_iteration_count(), expected.size());
  }
}

// per-vu-iterations cut short pushes one sample per unfinished VU, tagged with its id when enabled.
TEST(PerVuIterationsExecutorTest, MaxDurationPushesOneSamplePerVu) {
  TestRunFixture fixture;
  // The vu tag is not in the default set, so it is added here, before the run that produces the
  // samples.
  metrics::SystemTagSet tags = metrics::SystemTagSet::default_set();
  tags.add(metrics::SystemTag::vu);
  fixture.test.options.system_tags = tags;
  fixture.runner.run_once = iteration_taking(20ms);
  auto state = state_with_vus(fixture, 2);
  // Fifty iterations of 20ms take about 1s, so neither VU can finish within 100ms and both must
  // report a drop.
  PerVuIterationsExecutor executor(per_vu_iterations(2, 50, 100ms, 0s), *state, nullptr);
  ASSERT_TRUE(executor.run(base::Context::background(), fixture.samples));

  std::map<std::string, int> iterations_by_vu;
  for (const IterationCall& call : fixture.runner.calls()) ++iterations_by_vu[std::to_string(call.vu_id)];
  auto dropped = fixture.drain(fixture.test.builtin_metrics.dropped_iterations);
  ASSERT_EQ(dropped.size(), 2U);
  std::set<std::string> vus;
  for (const metrics::Sample& sample : dropped) {
    const std::string vu(*sample.tags().get("vu"));
    vus.insert(vu);
    // What a VU dropped is its own 50 less the calls it began: 5 begun gives 45. A VU with no
    // calls reads as 0 from the map and would have to report 50.
    EXPECT_EQ(sample.value, 50 - iterations_by_vu[vu]) << "vu " << vu;
  }
  // Two samples and two different ids together mean one sample per VU, not two for the same one.
  EXPECT_EQ(vus, (std::set<std::string>{"1", "2"}));
}

// Without the vu system tag, the per-VU drop samples carry only the scenario tag.
TEST(PerVuIterationsExecutorTest, DroppedSamplesOmitVuTagByDefault) {
  TestRunFixture fixture;
  fixture.runner.run_once = iteration_taking(30ms);
  auto state = state_with_vus(fixture, 1);
  // Twenty iterations of 30ms need 600ms, far more than the 50ms limit, so a drop is certain.
  PerVuIterationsExecutor executor(per_vu_iterations(1, 20, 50ms, 0s), *state, nullptr);
  ASSERT_TRUE(executor.run(base::Context::background(), fixture.samples));
  auto dropped = fixture.drain(fixture.test.builtin_metrics.dropped_iterations);
  ASSERT_EQ(dropped.size(), 1U);
  EXPECT_FALSE(dropped[0].tags().get("vu").has_value());
  EXPECT_EQ(dropped[0].tags().get("scenario"), "per-vu");
}

// A throwing iteration is logged with its stack trace, counted full, and the VU goes on.
TEST(PerVuIterationsExecutorTest, ScriptExceptionIsLoggedAndCountedFull) {
  TestRunFixture fixture;
  std::atomic<int> calls{0};
  fixture.runner.run_once = [&calls](const IterationCall&) -> std::optional<base::Error> {
    // fetch_add returns the value before the addition, so the first call alone fails and the two
    // after it succeed.
    if (calls.fetch_add(1) == 0) {
      return base::Error("Error: boom")
          .with_exit_code_if_none(base::ExitCode::script_error)
          .with_stack_trace("Error: boom\n\tat default (file:///script.js:3:9(4))");
    }
    return std::nullopt;
  };
  auto state = state_with_vus(fixture, 1);
  // The executor gets its own recording logger, apart from the fixture's, so that its error lines
  // can be counted alone.
  auto logger = std::make_shared<test_support::RecordingLogger>();
  PerVuIterationsExecutor executor(per_vu_iterations(1, 3, 10s, 0s), *state, logger);
  ASSERT_TRUE(executor.run(base::Context::background(), fixture.samples));

  EXPECT_EQ(state->get_full_iteration_count(), 3U);
  const std::vector<test_support::LoggedLine> errors = logger->lines(base::LogLevel::error);
  ASSERT_EQ(errors.size(), 1U);
  // The logged text is the stack trace, whose first line already holds the message, rather than
  // the bare "Error: boom".
  EXPECT_EQ(errors[0].message, "Error: boom\n\tat default (file:///script.js:3:9(4))");
  ASSERT_EQ(errors[0].fields.size(), 1U);
  EXPECT_EQ(errors[0].fields[0].first, "source");
  EXPECT_EQ(std::get<std::string>(errors[0].fields[0].second), "stacktrace");
}

// After the regular duration an iteration may finish within gracefulStop (full), else it is interrupted.
TEST(PerVuIterationsExecutorTest, GracefulStopDecidesFullOrInterrupted) {
  struct Case {
    const char* name;
    base::Duration iteration;
    base::Duration graceful_stop;
    std::uint64_t full;
    std::uint64_t interrupted;
  };
  // The regular duration is 50ms in both cases. A 100ms iteration ends about 50ms into the 1s of
  // grace and is full; a 10s iteration is still running when the grace ends at about 100ms and is
  // interrupted.
  const std::vector<Case> cases = {
      {"finishes within gracefulStop", 100ms, 1s, 1, 0},
      {"outlives gracefulStop", 10s, 50ms, 0, 1},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    TestRunFixture fixture;
    fixture.runner.run_once = iteration_taking(test_case.iteration);
    auto state = state_with_vus(fixture, 1);
    PerVuIterationsExecutor executor(per_vu_iterations(1, 1, 50ms, test_case.graceful_stop), *state, nullptr);
    ASSERT_TRUE(executor.run(base::Context::background(), fixture.samples));
    EXPECT_EQ(state->get_full_iteration_count(), test_case.full);
    EXPECT_EQ(state->get_partial_iteration_count(), test_case.interrupted);
  }
}

// A script's test abort counts the iteration as interrupted and aborts the run with that error.
TEST(SharedIterationsExecutorTest, ScriptAbortAbortsTheRun) {
  TestRunFixture fixture;
  // Any call would abort, so a partial count of 1 out of 10 iterations shows that the first abort
  // stopped the rest.
  fixture.runner.run_once = [](const IterationCall&) -> std::optional<base::Error> {
    return base::Error::interrupt("test aborted: enough");
  };
  auto state = state_with_vus(fixture, 1);
  TestRunContext run = new_test_run_context(base::Context::background(), fixture.logger);
  // The state must know the run before the executor starts, so that an abort can reach it. The
  // executor runs on the context of that same run and ends with it.
  state->attach_run_context(run);
  SharedIterationsExecutor executor(shared_iterations(1, 10, 10s, 0s), *state, nullptr);
  ASSERT_TRUE(executor.init(run.context));
  // The run still returns success after an abort; the abort's error is read from the run context
  // below.
  ASSERT_TRUE(executor.run(run.context, fixture.samples));

  EXPECT_EQ(state->get_full_iteration_count(), 0U);
  EXPECT_EQ(state->get_partial_iteration_count(), 1U);
  ASSERT_TRUE(cancel_reason_if_test_aborted(run).has_value());
  EXPECT_EQ(cancel_reason_if_test_aborted(run)->message(), "test aborted: enough");
  EXPECT_TRUE(run.context.is_done());
  // The run is over, so the iterations never started are not reported.
  EXPECT_TRUE(fixture.drain(fixture.test.builtin_metrics.dropped_iterations).empty());
}

// The executor's progress texts name the VUs, the time against maxDuration and the iterations.
TEST(SharedIterationsExecutorTest, ProgressTextsAfterTheRun) {
  TestRunFixture fixture;
  auto state = state_with_vus(fixture, 2);
  SharedIterationsExecutor executor(shared_iterations(2, 10, 1min, 0s), *state, nullptr);
  ASSERT_TRUE(executor.init(base::Context::background()));
  ASSERT_TRUE(executor.run(base::Context::background(), fixture.samples));
  ui::ProgressBarRender render = executor.progress().render(0, 0);
  ASSERT_EQ(render.right.size(), 3U);
  EXPECT_EQ(render.right[0], "2 VUs");
  // Only the end of the text is compared, because the elapsed time before the slash differs from
  // run to run.
  EXPECT_TRUE(render.right[1].ends_with("/1m0s")) << render.right[1];
  EXPECT_EQ(render.right[2], "10/10 shared iters");
  EXPECT_EQ(render.status, ui::ProgressStatus::done);
  EXPECT_EQ(render.left, "shared");
}

// Running out of pool VUs ends the run with the pool's error after the VUs already taken are back.
TEST(PerVuIterationsExecutorTest, MissingPoolVuEndsTheRunWithItsError) {
  TestRunFixture fixture;
  auto state = state_with_vus(fixture, 1);
  // A short wait keeps the failure quick. The 25ms in the expected message is five times the 5ms
  // set here.
  state->set_planned_vu_wait(5ms);
  fixture.runner.run_once = iteration_taking(10s);
  // Two VUs are asked for and the pool holds one, so getting the second fails. The zero active
  // count at the end shows that the first was returned in spite of its 10s iteration.
  PerVuIterationsExecutor executor(per_vu_iterations(2, 1, 10s, 0s), *state, nullptr);
  base::Status result = executor.run(base::Context::background(), fixture.samples);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "could not get a VU from the buffer in 25ms");
  EXPECT_EQ(state->get_currently_active_vus_count(), 0);
}

}  // namespace
}  // namespace vexa::scheduler

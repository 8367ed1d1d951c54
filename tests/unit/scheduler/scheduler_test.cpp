/*
 * Runs a whole scheduler against a fake runner and checks what comes out: statuses, iteration
 * counts, signals, log messages and errors. Each test fills the options with shared-iterations
 * scenarios, creates a scheduler from them, calls init() and then, in most tests, run(). Hooks on
 * the fake runner act from inside setup or an iteration, which puts a pause, an abort or a failure
 * at a known point of the run. Tests that must act while run() blocks put it on a second thread
 * and poll for a state before going on.
 */
#include "scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_runner.h"
#include "scenarios/shared_iterations_config.h"
#include "scheduler/controller.h"

namespace vexa::scheduler {
namespace {

using namespace std::chrono_literals;
using iteration_testing::TestRunFixture;

// Records the events and data ids in the order the scheduler uses them.
class RecordingController final : public Controller {
 public:
  // Calls the producer on every request and caches nothing, so setup and teardown really reach the
  // runner and their place among the signals is recorded.
  base::Result<SharedData> get_or_create_data(std::string_view id, const DataProducer& producer) override {
    record("data " + std::string(id));
    return producer();
  }
  // The prefix tells whether the signal carried an error, so comparing the steps with "signal ..."
  // entries also proves that none of them reported a failure.
  base::Status signal(std::string_view event, const std::optional<base::Error>& error) override {
    record(std::string(error ? "error " : "signal ") + std::string(event));
    return {};
  }
  // The returned wait succeeds at once, so nothing blocks on other instances. Subscriptions are
  // not recorded and never show up in steps().
  EventWait subscribe(std::string_view) override {
    return [] { return base::Status(); };
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::string> steps() const {
    std::lock_guard lock(m_mutex);
    return m_steps;
  }

 private:
  void record(std::string step) {
    std::lock_guard lock(m_mutex);
    m_steps.push_back(std::move(step));
  }
  // Mutable because the const steps() has to lock it too.
  mutable std::mutex m_mutex;
  std::vector<std::string> m_steps;
};

// Can be called several times on the same options: the scenarios container is created by the first
// call only, and later calls add to it. A name used twice replaces the earlier scenario.
void add_shared_iterations(config::Options& options, std::string name, std::int64_t vus, std::int64_t iterations,
                           base::Duration start_time = 0s) {
  auto config = std::make_shared<scenarios::SharedIterationsConfig>(name);
  config->vus = base::NullInt::of(vus);
  config->iterations = base::NullInt::of(iterations);
  config->start_time = base::NullDuration::of(start_time);
  if (!options.scenarios) options.scenarios.emplace();
  (*options.scenarios)[name] = config;
}

// Waits, with a bound, for something another thread does; never used to measure time.
template <typename Predicate>
bool eventually(Predicate predicate) {
  // 2000 attempts with a sleep of at least 1ms each give the condition no less than about 2s
  // before the caller sees false. A condition that already holds returns without sleeping.
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (predicate()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Joins the shared test run with its run context. The base class is constructed before the
// members, so its logger already exists when the context is initialised with it.
struct SchedulerFixture : TestRunFixture {
  std::unique_ptr<Scheduler> make(std::shared_ptr<Controller> controller = nullptr) {
    auto made = Scheduler::create(test, std::move(controller));
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed creation is
    // reported here and handed on as a null pointer.
    EXPECT_TRUE(made) << (made ? "" : made.error().message());
    return made ? std::move(*made) : nullptr;
  }
  TestRunContext run = new_test_run_context(base::Context::background(), logger);
};

// A whole run: planned VUs made before the start, setup, executors and teardown in their order.
TEST(SchedulerTest, RunsSetupExecutorsAndTeardownInOrder) {
  SchedulerFixture fixture;
  add_shared_iterations(fixture.test.options, "a", 3, 6);
  auto controller = std::make_shared<RecordingController>();
  auto scheduler = fixture.make(controller);
  ASSERT_TRUE(scheduler);
  std::mutex statistics_mutex;
  std::string statistics;
  fixture.runner.run_once = [&](const iteration_testing::IterationCall&) -> std::optional<base::Error> {
    // The first iteration renders the text while holding the lock, and the others wait here until
    // it is done. No iteration can therefore have completed at that point, which is why the text
    // must say "0 complete".
    std::lock_guard lock(statistics_mutex);
    if (statistics.empty()) statistics = scheduler->init_progress().render(0, 0).right.at(0);
    return std::nullopt;
  };

  auto stop = scheduler->init(fixture.run, fixture.samples);
  ASSERT_TRUE(stop);
  // Checked between init() and run(), so the three VUs must come from the initialisation and not
  // from the executor asking for them later.
  EXPECT_EQ(fixture.runner.made_vus.load(), 3);
  EXPECT_EQ(scheduler->state().get_initialized_vus_count(), 3);
  EXPECT_EQ(scheduler->state().get_current_execution_status(), ExecutionStatus::init_done);

  ASSERT_TRUE(scheduler->run(base::Context::background(), fixture.run, fixture.samples));
  (*stop)();
  // The iterations are shared and not counted per VU: 3 VUs with 6 iterations give 6 in total, not
  // 18.
  EXPECT_EQ(scheduler->state().get_full_iteration_count(), 6U);
  EXPECT_EQ(scheduler->state().get_current_execution_status(), ExecutionStatus::ended);
  EXPECT_EQ(fixture.runner.setup_calls.load(), 1);
  EXPECT_EQ(fixture.runner.teardown_calls.load(), 1);
  // Compares the complete list, so an extra, missing or swapped step fails. The first two entries
  // come from init(), the rest from run().
  EXPECT_EQ(controller->steps(),
            (std::vector<std::string>{"signal scheduler-init-start", "signal scheduler-init-done",
                                      "signal scheduler-run-start", "signal test-ready-to-run-setup", "data setup",
                                      "signal setup-done", "signal execution-done", "data teardown",
                                      "signal teardown-done", "signal scheduler-run-done"}));
  // While the executors run, the init bar shows the run statistics.
  EXPECT_TRUE(statistics.starts_with("running (")) << statistics;
  // The number of active VUs before the slash is left out, as it depends on how many had started
  // when the text was taken.
  EXPECT_NE(statistics.find("/3 VUs, 0 complete and 0 interrupted"), std::string::npos) << statistics;
  EXPECT_TRUE(statistics.ends_with(" interrupted iterations")) << statistics;
  EXPECT_EQ(scheduler->init_progress().render(0, 0).left, "Run");
}

// The first emission, after one second, reports every planned VU as vus_max and none active.
TEST(SchedulerTest, EmitsVusAndVusMaxEverySecond) {
  SchedulerFixture fixture;
  add_shared_iterations(fixture.test.options, "a", 10, 10);
  auto scheduler = fixture.make();
  auto stop = scheduler->init(fixture.run, fixture.samples);
  ASSERT_TRUE(stop);
  // The samples arrive although run() is never called, so the emission belongs to init(). The 5s
  // limit turns a missing sample into a failure instead of a hang.
  auto first = fixture.samples.receive(base::Context::background().with_timeout(5s));
  (*stop)();
  ASSERT_TRUE(first.has_value());
  auto samples = (*first)->sample_list();
  ASSERT_EQ(samples.size(), 2U);
  EXPECT_EQ(samples[0].metric(), fixture.test.builtin_metrics.vus);
  EXPECT_EQ(samples[0].value, 0);
  EXPECT_EQ(samples[1].metric(), fixture.test.builtin_metrics.vus_max);
  EXPECT_EQ(samples[1].value, 10);
  // Looked up right after the stop function returned, without polling, so the emission must have
  // logged its end by then.
  EXPECT_TRUE(fixture.logger.has(base::LogLevel::debug, test_support::Match::whole,
                                 "Metrics emission of VUs and VUsMax metrics stopped"));
}

// A VU that cannot be made fails the initialisation with a hint naming its number.
TEST(SchedulerTest, FailedVuInitialisationNamesTheVu) {
  SchedulerFixture fixture;
  add_shared_iterations(fixture.test.options, "a", 4, 4);
  // The third of four VUs fails. The error keeps the cause as its message, and the number of the
  // VU goes into the hint.
  fixture.runner.fail_vu_global_id = 3;
  auto scheduler = fixture.make();
  auto stop = scheduler->init(fixture.run, fixture.samples);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().message(), "no memory for this VU");
  EXPECT_EQ(stop.error().hint(), "error while initializing VU #3");
  EXPECT_TRUE(fixture.logger.has(base::LogLevel::debug, test_support::Match::whole,
                                 "VU initialization returned with an error, aborting..."));
}

// With the paused option, the run waits before setup; only a resume is accepted before the start.
TEST(SchedulerTest, PausedStartWaitsForResume) {
  SchedulerFixture fixture;
  fixture.test.options.paused = base::NullBool::of(true);
  add_shared_iterations(fixture.test.options, "a", 1, 1);
  auto scheduler = fixture.make();
  ASSERT_TRUE(scheduler->init(fixture.run, fixture.samples));

  base::Status result;
  // run() blocks while paused, so it needs its own thread. Its result is read only after join(),
  // which makes the write visible here.
  std::thread running([&] { result = scheduler->run(base::Context::background(), fixture.run, fixture.samples); });
  ASSERT_TRUE(eventually(
      [&] { return scheduler->state().get_current_execution_status() == ExecutionStatus::paused_before_run; }));
  // The pause comes before setup, so at this point the runner must not have been asked for it.
  EXPECT_EQ(fixture.runner.setup_calls.load(), 0);
  auto paused = scheduler->set_paused(PauseAction::pause);
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().message(), "execution is already paused");

  EXPECT_TRUE(scheduler->set_paused(PauseAction::resume));
  running.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(fixture.logger.has(base::LogLevel::debug, test_support::Match::whole, "Starting execution"));
  EXPECT_EQ(scheduler->state().get_full_iteration_count(), 1U);
}

// After the start, pausing fails naming the first scenario's type and name.
TEST(SchedulerTest, PausingAfterTheStartIsRefused) {
  SchedulerFixture fixture;
  add_shared_iterations(fixture.test.options, "b", 1, 1);
  // Added after "b", yet the expected message names "a": the order in which scenarios are added
  // does not decide which one counts as first.
  add_shared_iterations(fixture.test.options, "a", 1, 1);
  auto scheduler = fixture.make();
  ASSERT_TRUE(scheduler->init(fixture.run, fixture.samples));
  base::Status during_setup;
  // Setup runs inside run(), so the hook pauses at a moment when the execution has surely begun,
  // without a second thread or a wait.
  fixture.runner.setup_hook = [&](const base::Context&) {
    during_setup = scheduler->set_paused(PauseAction::pause);
    return base::Status();
  };
  ASSERT_TRUE(scheduler->run(base::Context::background(), fixture.run, fixture.samples));
  ASSERT_FALSE(during_setup);
  EXPECT_EQ(during_setup.error().message(),
            "shared-iterations executor 'a' doesn't support pause and resume operations after its start");
}

// An abort during setup returns its reason with status Interrupted; teardown runs unless noTeardown.
TEST(SchedulerTest, AbortDuringSetupReturnsTheReason) {
  for (bool no_teardown : {false, true}) {
    SCOPED_TRACE(no_teardown ? "noTeardown" : "with teardown");
    SchedulerFixture fixture;
    fixture.test.options.no_teardown = base::NullBool::of(no_teardown);
    add_shared_iterations(fixture.test.options, "a", 1, 1);
    auto scheduler = fixture.make();
    ASSERT_TRUE(scheduler->init(fixture.run, fixture.samples));
    fixture.runner.setup_hook = [&](const base::Context& context) -> base::Status {
      abort_test_run(fixture.run, base::Error("test run aborted by signal"));
      // Returns the reason given to the abort just above. The generic cancellation error is only a
      // fallback, and the message check below would fail if it were used.
      return base::fail(context.cause().value_or(base::context_canceled_error()));
    };
    auto result = scheduler->run(base::Context::background(), fixture.run, fixture.samples);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "test run aborted by signal");
    EXPECT_EQ(scheduler->state().get_current_execution_status(), ExecutionStatus::interrupted);
    EXPECT_EQ(fixture.runner.teardown_calls.load(), no_teardown ? 0 : 1);
    // The abort came during setup, so no iteration may have run, with or without teardown.
    EXPECT_TRUE(fixture.runner.calls().empty());
  }
}

// A setup failure that is not an abort ends the run without teardown and without Interrupted.
TEST(SchedulerTest, SetupErrorSkipsTeardown) {
  SchedulerFixture fixture;
  add_shared_iterations(fixture.test.options, "a", 1, 1);
  auto scheduler = fixture.make();
  ASSERT_TRUE(scheduler->init(fixture.run, fixture.samples));
  // Fails without aborting the run. Unlike the abort case, teardown is skipped although noTeardown
  // is not set, and the status becomes ended.
  fixture.runner.setup_hook = [](const base::Context&) { return base::Status(base::fail("setup broke")); };
  auto result = scheduler->run(base::Context::background(), fixture.run, fixture.samples);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "setup broke");
  EXPECT_EQ(fixture.runner.teardown_calls.load(), 0);
  EXPECT_EQ(scheduler->state().get_current_execution_status(), ExecutionStatus::ended);
}

// A scenario with a later start time shows "waiting"; aborted before, it never runs and reports no error.
TEST(SchedulerTest, ExecutorWaitingForStartTimeStopsQuietlyOnAbort) {
  SchedulerFixture fixture;
  // 30s is far longer than the roughly 2s of polling below, so the executor is still waiting when
  // the abort arrives.
  add_shared_iterations(fixture.test.options, "later", 1, 1, 30s);
  auto scheduler = fixture.make();
  ASSERT_TRUE(scheduler->init(fixture.run, fixture.samples));
  Executor& executor = *scheduler->executors().at(0);

  base::Status result;
  std::thread running([&] { result = scheduler->run(base::Context::background(), fixture.run, fixture.samples); });
  ASSERT_TRUE(eventually([&] {
    ui::ProgressBarRender render = executor.progress().render(0, 0);
    // The right-hand texts may still be empty on an early poll, so this is checked before the
    // first one is read.
    return render.status == ui::ProgressStatus::waiting && !render.right.empty() && render.right[0] == "waiting";
  }));
  abort_test_run(fixture.run, base::Error("stopped by the user"));
  running.join();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "stopped by the user");
  EXPECT_TRUE(fixture.runner.calls().empty());
  // The abort reason is returned by run() only; the executor that never started must not log an
  // error for it.
  EXPECT_TRUE(fixture.logger.messages(base::LogLevel::error).empty());
  EXPECT_EQ(fixture.runner.teardown_calls.load(), 1);
}

// A scenario starting a little later runs once its start time has come.
TEST(SchedulerTest, ExecutorStartsAtItsStartTime) {
  SchedulerFixture fixture;
  add_shared_iterations(fixture.test.options, "later", 1, 2, 100ms);
  auto scheduler = fixture.make();
  ASSERT_TRUE(scheduler->init(fixture.run, fixture.samples));
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(scheduler->run(base::Context::background(), fixture.run, fixture.samples));
  // Only a lower bound is checked, so a slow machine cannot make this fail.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms);
  EXPECT_EQ(scheduler->state().get_full_iteration_count(), 2U);
  EXPECT_TRUE(
      fixture.logger.has(base::LogLevel::debug, test_support::Match::whole, "Waiting for executor start time..."));
}

// A test marked failed by the script ends with that status instead of Ended.
TEST(SchedulerTest, MarkedFailedStatus) {
  SchedulerFixture fixture;
  add_shared_iterations(fixture.test.options, "a", 1, 1);
  // The iteration itself succeeds and run() returns no error; the mark changes nothing but the
  // final status.
  fixture.runner.run_once = [&fixture](const iteration_testing::IterationCall&) -> std::optional<base::Error> {
    fixture.test.test_status->mark_failed();
    return std::nullopt;
  };
  auto scheduler = fixture.make();
  ASSERT_TRUE(scheduler->init(fixture.run, fixture.samples));
  ASSERT_TRUE(scheduler->run(base::Context::background(), fixture.run, fixture.samples));
  EXPECT_EQ(scheduler->state().get_current_execution_status(), ExecutionStatus::marked_as_failed);
  // The failed mark takes the place of the ended status, so has_ended() is false even though run()
  // has returned.
  EXPECT_FALSE(scheduler->state().has_ended());
}

}  // namespace
}  // namespace vexa::scheduler

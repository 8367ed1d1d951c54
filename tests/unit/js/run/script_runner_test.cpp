#include "js/run/script_runner.h"

#include <gtest/gtest.h>
#include <v8.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "base/exit_code.h"
#include "metrics/registry.h"
#include "unit/js/run/runner_test_support.h"

namespace vexa::js {
namespace {

using namespace std::chrono_literals;
using testing::TestFiles;

// A runner over one script with a real registry and a sample queue the test drains.
struct RunnerFixture {
  explicit RunnerFixture(const std::string& script, std::size_t workers = 2)
      : files{{"/t/main.js", script}},
        builtin(metrics::register_builtin_metrics(registry)),
        runner(testing::make_test_runner(files, registry, builtin, workers, [](ScriptRunnerSettings& settings) {
          settings.environment = {{"FROM_RUN", "run"}};
        })) {}

  // Every sample pushed so far: metric name and value.
  std::vector<std::pair<std::string, double>> drain() {
    std::vector<std::pair<std::string, double>> seen;
    while (auto container = samples.try_receive()) {
      for (const auto& sample : (*container)->sample_list()) seen.emplace_back(sample.metric()->name(), sample.value);
    }
    return seen;
  }

  TestFiles files;
  metrics::Registry registry;
  metrics::BuiltinMetrics builtin;
  metrics::SampleQueue samples{100000};
  std::unique_ptr<ScriptRunner> runner;
};

// What a loop of iterations saw, answered once the VU was handed back.
struct LoopRecord {
  std::vector<scheduler::IterationOutcome> outcomes;
  std::promise<void> deactivated;
};

// Activates the VU, runs up to `iterations` iterations, then ends the activation; waits for the hand-back.
LoopRecord run_iterations(scheduler::InitializedVu& vu, int iterations, base::Context run_context,
                          std::map<std::string, std::string> env = {}) {
  LoopRecord record;
  scheduler::VuActivationParams params;
  params.run_context = run_context;
  params.scenario = "default";
  params.env = std::move(env);
  params.deactivate_callback = [&](std::shared_ptr<scheduler::InitializedVu>) { record.deactivated.set_value(); };
  auto active = vu.activate(params);
  int started = 0;
  active->run_iterations(scheduler::IterationLoop{[&] { return started++ < iterations; },
                                                  [&](const scheduler::IterationOutcome& outcome) {
                                                    record.outcomes.push_back(outcome);
                                                    return true;
                                                  },
                                                  [run_context] { run_context.cancel(); }});
  record.deactivated.get_future().wait();
  return record;
}

std::size_t count_of(const std::vector<std::pair<std::string, double>>& samples, std::string_view name) {
  return static_cast<std::size_t>(
      std::count_if(samples.begin(), samples.end(), [&](const auto& entry) { return entry.first == name; }));
}

// Iterations run the default function with __ITER counting from 0 across activations, __ENV from the
// run and the scenario, one iteration_duration and iterations sample each, and the VU is handed back.
TEST(ScriptRunner, IterationsCountAndEmitSamples) {
  RunnerFixture fixture(
      "export let seen = [];\n"
      "export default function () { seen.push(__ITER + ':' + __ENV.FROM_RUN + ':' + (__ENV.FROM_SCENARIO || '-')); "
      "if (__ITER === 4) console.log(seen.join(',')); }\n");
  auto vu = fixture.runner->new_vu(base::Context::background(), 1, 1, fixture.samples);
  ASSERT_TRUE(vu) << vu.error().message();
  EXPECT_EQ((*vu)->id(), 1U);

  auto first = run_iterations(**vu, 3, base::Context::background().with_cancel(), {{"FROM_SCENARIO", "a"}});
  EXPECT_EQ(first.outcomes.size(), 3U);
  auto second = run_iterations(**vu, 2, base::Context::background().with_cancel());
  for (const auto& outcome : second.outcomes) EXPECT_FALSE(outcome.error) << outcome.error->message();

  const auto samples = fixture.drain();
  EXPECT_EQ(count_of(samples, "iterations"), 5U);
  EXPECT_EQ(count_of(samples, "iteration_duration"), 5U);
  EXPECT_EQ(count_of(samples, "data_sent"), 5U);
  const auto console = fixture.files.logger.lines_with("source", "console");
  ASSERT_FALSE(console.empty());
  EXPECT_EQ(console.back().message, "0:run:a,1:run:a,2:run:a,3:run:-,4:run:-");
}

// An iteration's script handles end with it: a long loop holds no more of them than a short one
// (every garbage collection visits them all).
TEST(ScriptRunner, IterationsLeaveNoHandlesBehind) {
  RunnerFixture fixture("export default function () { return { iteration: __ITER }; }\n");
  auto vu = fixture.runner->new_vu(base::Context::background(), 1, 1, fixture.samples);
  ASSERT_TRUE(vu) << vu.error().message();
  scheduler::VuActivationParams params;
  params.run_context = base::Context::background().with_cancel();
  params.scenario = "default";
  std::promise<void> deactivated;
  params.deactivate_callback = [&](std::shared_ptr<scheduler::InitializedVu>) { deactivated.set_value(); };
  auto active = (*vu)->activate(params);
  int started = 0;
  std::vector<int> handles;
  active->run_iterations(scheduler::IterationLoop{[&] { return started++ < 300; },
                                                  [&](const scheduler::IterationOutcome&) {
                                                    handles.push_back(
                                                        v8::HandleScope::NumberOfHandles(v8::Isolate::GetCurrent()));
                                                    return true;
                                                  },
                                                  [&] { params.run_context.cancel(); }});
  deactivated.get_future().wait();
  ASSERT_EQ(handles.size(), 300U);
  EXPECT_EQ(handles[299], handles[9]);
}

// A script exception is the iteration's error with exit code 107 and its stack trace; the VU goes on.
TEST(ScriptRunner, ScriptExceptionIsAnOutcomeAndTheVuGoesOn) {
  RunnerFixture fixture("export default function () { if (__ITER === 0) throw new Error('boom'); }\n");
  auto vu = fixture.runner->new_vu(base::Context::background(), 1, 1, fixture.samples);
  ASSERT_TRUE(vu);
  auto record = run_iterations(**vu, 2, base::Context::background().with_cancel());
  ASSERT_EQ(record.outcomes.size(), 2U);
  ASSERT_TRUE(record.outcomes[0].error);
  EXPECT_EQ(record.outcomes[0].error->exit_code(), base::ExitCode::script_error);
  EXPECT_NE(record.outcomes[0].error->stack_trace().find("boom"), std::string::npos);
  EXPECT_NE(record.outcomes[0].error->stack_trace().find("main.js:1"), std::string::npos)
      << record.outcomes[0].error->stack_trace();
  EXPECT_FALSE(record.outcomes[1].error);
}

// Ending the activation interrupts an iteration that computes forever and one parked on a timer;
// neither emits iteration samples, both emit data samples, and the VU runs normally afterwards.
TEST(ScriptRunner, EndOfActivationInterruptsComputingAndParkedIterations) {
  for (const std::string body : {"for (;;) {}", "await new Promise((resolve) => setTimeout(resolve, 60000));"}) {
    RunnerFixture fixture("export default async function () { if (__ITER === 0) { " + body + " } }\n");
    auto vu = fixture.runner->new_vu(base::Context::background(), 1, 1, fixture.samples);
    ASSERT_TRUE(vu);
    base::Context run_context = base::Context::background().with_cancel();
    std::thread ender([run_context] {
      std::this_thread::sleep_for(100ms);
      run_context.cancel();
    });
    auto interrupted = run_iterations(**vu, 1, run_context);
    ender.join();
    ASSERT_EQ(interrupted.outcomes.size(), 1U) << body;
    EXPECT_TRUE(interrupted.outcomes[0].error) << body;
    auto samples = fixture.drain();
    EXPECT_EQ(count_of(samples, "iterations"), 0U) << body;
    EXPECT_EQ(count_of(samples, "data_received"), 1U) << body;

    auto next = run_iterations(**vu, 2, base::Context::background().with_cancel());
    ASSERT_EQ(next.outcomes.size(), 2U) << body;
    EXPECT_FALSE(next.outcomes[0].error) << next.outcomes[0].error->message();
    EXPECT_EQ(count_of(fixture.drain(), "iterations"), 2U) << body;
  }
}

// setup's result reaches teardown and every iteration as JSON (functions dropped, dates as text), and
// every iteration of one VU gets the same object.
TEST(ScriptRunner, SetupDataTravelsAsJson) {
  RunnerFixture fixture(
      "export function setup() { return { n: 1, f() {}, when: new Date(0) }; }\n"
      "export default function (data) { data.n += 1; if (__ITER === 1) console.log(JSON.stringify(data)); }\n"
      "export function teardown(data) { console.log('teardown ' + JSON.stringify(data)); }\n");
  ASSERT_TRUE(fixture.runner->setup(base::Context::background(), fixture.samples));
  EXPECT_EQ(fixture.runner->setup_data(), std::optional<std::string>(R"({"n":1,"when":"1970-01-01T00:00:00.000Z"})"));
  auto vu = fixture.runner->new_vu(base::Context::background(), 1, 1, fixture.samples);
  ASSERT_TRUE(vu);
  run_iterations(**vu, 2, base::Context::background().with_cancel());
  ASSERT_TRUE(fixture.runner->teardown(base::Context::background(), fixture.samples));
  const auto lines = fixture.files.logger.lines_with("source", "console");
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[lines.size() - 2].message, R"({"n":3,"when":"1970-01-01T00:00:00.000Z"})");
  EXPECT_EQ(lines.back().message, R"(teardown {"n":1,"when":"1970-01-01T00:00:00.000Z"})");
}

// A setup past setupTimeout fails with the time-out text, its hint and exit code 100; a missing
// teardown is skipped.
TEST(ScriptRunner, SetupTimeOut) {
  RunnerFixture fixture(
      "export const options = { setupTimeout: '1s' };\n"
      "export function setup() { for (;;) {} }\n"
      "export default function () {}\n");
  auto status = fixture.runner->setup(base::Context::background(), fixture.samples);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "setup() execution timed out after 1 seconds");
  EXPECT_EQ(status.error().hint(), "You can increase the time limit via the setupTimeout option");
  EXPECT_EQ(status.error().exit_code(), base::ExitCode::setup_timed_out);
  EXPECT_TRUE(fixture.runner->teardown(base::Context::background(), fixture.samples));
}

// An init-stage exception of a new VU is new_vu's error.
TEST(ScriptRunner, NewVuInitFailure) {
  RunnerFixture fixture("export default function () {}\nif (__VU === 3) throw new Error('no VU 3');\n");
  EXPECT_TRUE(fixture.runner->new_vu(base::Context::background(), 1, 1, fixture.samples));
  auto failed = fixture.runner->new_vu(base::Context::background(), 3, 3, fixture.samples);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().stack_trace().find("no VU 3"), std::string::npos) << failed.error().stack_trace();
}

}  // namespace
}  // namespace vexa::js

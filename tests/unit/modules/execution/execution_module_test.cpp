/*
 * Checks what scripts see through the execution module, both while they load and inside
 * iterations. Most assertions are written in the script itself, which throws on a mismatch; the
 * C++ side then expects no error from loading or from the iteration. ExecutionFixture loads the
 * script, publishes an execution state and a scenario with known values, and runs iterations on
 * request, while the tests of the init stage use a bare ModuleScriptRunner. Samples, the error and
 * the test status are examined afterwards where a script cannot see the result itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "scheduler/execution_state.h"
#include "scheduler/scenario_state.h"
#include "scheduler/test_run_state.h"
#include "unit/js/run/script_module_fixture.h"

namespace vexa::js {
namespace {

using testing::error_text;
using testing::ModuleScriptRunner;
using testing::run_iterations;

// A runner whose VUs see an execution state with one published scenario, as under the scheduler.
struct ExecutionFixture {
  explicit ExecutionFixture(const std::string& script) : runner(script) {
    // Leaves execution null when the script failed to load, so a test checks runner.init_error
    // before it calls run().
    if (runner.init_error) return;
    execution = std::make_unique<scheduler::ExecutionState>(test, scenarios::ExecutionTuple{}, 3, 3);
    // The four counts all differ (3, 2, 7 and 1), so a property wired to the wrong counter gives a
    // wrong number in the script.
    execution->mod_initialized_vus_count(3);
    execution->mod_currently_active_vus_count(2);
    execution->add_full_iterations(7);
    execution->add_interrupted_iterations(1);
    auto scenario = std::make_shared<scheduler::ScenarioState>();
    scenario->name = "default";
    scenario->executor = "shared-iterations";
    // The script expects this same number from startTime, so the milliseconds must come through
    // unrounded; whole seconds would lose the final 123.
    scenario->start_time = base::Clock::WallTimePoint(std::chrono::milliseconds(1700000000123));
    scenario->progress = [] { return ui::ProgressReport{0.25, {}}; };
    execution->set_scenario_state(scenario);
    // The runner gets a plain pointer while the fixture keeps ownership, so the state must outlive
    // the last iteration.
    runner.runner->set_execution_state(execution.get());
  }

  // Makes a new VU numbered 4 on each call, runs the iterations on it and returns the first error
  // found; an empty result means that none failed.
  std::optional<base::Error> run(int iterations = 1) {
    auto vu = runner.new_vu(4);
    auto errors = run_iterations(*vu, iterations);
    for (auto& error : errors) {
      if (error) return error;
    }
    return std::nullopt;
  }

  ModuleScriptRunner runner;
  scheduler::TestRunState test;
  std::unique_ptr<scheduler::ExecutionState> execution;
};

// Every property of instance, scenario and vu has its live value inside an iteration.
TEST(ExecutionModule, PropertiesHaveTheirValuesInAnIteration) {
  // The helper compares with !==, so the type counts as well as the value. The duration changes as
  // time passes, so just its type is checked. Module code is strict, which is why assigning to a
  // read-only property must throw and not be ignored.
  ExecutionFixture fixture(
      "import exec from 'vexa/execution';\n"
      "function same(name, got, want) { if (got !== want) throw new Error(name + ': ' + got + ' != ' + want); }\n"
      "export default function () {\n"
      "  same('completed', exec.instance.iterationsCompleted, 7);\n"
      "  same('interrupted', exec.instance.iterationsInterrupted, 1);\n"
      "  same('active', exec.instance.vusActive, 2);\n"
      "  same('initialized', exec.instance.vusInitialized, 3);\n"
      "  same('duration type', typeof exec.instance.currentTestRunDuration, 'number');\n"
      "  same('name', exec.scenario.name, 'default');\n"
      "  same('executor', exec.scenario.executor, 'shared-iterations');\n"
      "  same('start', exec.scenario.startTime, 1700000000123);\n"
      "  same('progress', exec.scenario.progress, 0.25);\n"
      "  same('id', exec.vu.idInInstance, 4);\n"
      "  same('id in test', exec.vu.idInTest, 4);\n"
      "  same('iteration', exec.vu.iterationInInstance, __ITER);\n"
      "  same('iteration in scenario', exec.vu.iterationInScenario, __ITER);\n"
      "  same('keys', Object.keys(exec).join(), 'instance,scenario,test,vu');\n"
      "  let threw = false;\n"
      "  try { exec.vu.iterationInInstance = 99; } catch (e) { threw = e instanceof TypeError; }\n"
      "  same('read-only', threw, true);\n"
      "}\n");
  ASSERT_FALSE(fixture.runner.init_error) << error_text(fixture.runner.init_error);
  // With two iterations __ITER is 0 and then 1, so an iteration property stuck at 0 fails in the
  // second.
  auto error = fixture.run(2);
  EXPECT_FALSE(error) << error_text(error);
}

// In the init stage vu, instance and test.options throw their messages; test itself does not.
TEST(ExecutionModule, InitStageReadsThrowTheirMessages) {
  // The checks run while the script loads. message() turns a read into its error text, or 'no
  // error' if it succeeds, and a mismatch is thrown again so that it shows up in init_error. Since
  // options is read through exec.test, an exec.test that threw by itself would give a different
  // text and fail too.
  ModuleScriptRunner runner(
      "import exec from 'vexa/execution';\n"
      "function message(read) { try { read(); return 'no error'; } catch (e) { return e.message; } }\n"
      "const vu = message(() => exec.vu);\n"
      "if (vu !== 'getting VU information in the init context is not supported') throw new Error(vu);\n"
      "const instance = message(() => exec.instance);\n"
      "if (instance !== 'getting instance information in the init context is not supported') throw new "
      "Error(instance);\n"
      "const options = message(() => exec.test.options);\n"
      "if (options !== 'getting test options in the init context is not supported') throw new Error(options);\n"
      "const scenario = message(() => exec.scenario);\n"
      "if (scenario !== 'getting scenario information outside of the VU context is not supported') throw new "
      "Error(scenario);\n"
      "const fail = message(() => exec.test.fail());\n"
      "if (fail !== 'execution.test.fail() called outside of VU context') throw new Error(fail);\n"
      "export default function () {}\n");
  EXPECT_FALSE(runner.init_error) << error_text(runner.init_error);
}

// Tags and metadata set through vu.tags and vu.metrics.metadata reach later samples; bad values
// throw type errors; delete and `in` work on the live set.
TEST(ExecutionModule, LiveTagsAndMetadataReachSamples) {
  // The number 5 must come back as the string '5'. Deleting the key 'never', which was not set,
  // must pass quietly: in strict code a refused delete throws. The counter is added to once with
  // the tag present and once after its deletion, giving one sample for each state.
  ExecutionFixture fixture(
      "import exec from 'vexa/execution';\n"
      "import { Counter } from 'vexa/metrics';\n"
      "const counter = new Counter('my_counter');\n"
      "export default function () {\n"
      "  exec.vu.tags.mytag = 5;\n"
      "  if (exec.vu.tags.mytag !== '5') throw new Error('stored ' + typeof exec.vu.tags.mytag);\n"
      "  if (!('mytag' in exec.vu.tags) || ('nothere' in exec.vu.tags)) throw new Error('in');\n"
      "  const vu = exec.vu;\n"
      "  if (vu.metrics.tags !== vu.tags) throw new Error('metrics.tags is the same object');\n"
      "  let message = '';\n"
      "  try { exec.vu.tags.bad = {}; } catch (e) { message = e.name + ': ' + e.message; }\n"
      "  if (message !== \"TypeError: invalid value for metric tag 'bad': only String, Boolean and Number types are "
      "\"\n"
      "      + 'accepted as a metric tag values') throw new Error(message);\n"
      "  exec.vu.metrics.metadata.trace = 'abc';\n"
      "  exec.vu.metrics.metadata.gone = 'x';\n"
      "  delete exec.vu.metrics.metadata.gone;\n"
      "  delete exec.vu.metrics.metadata.never;\n"
      "  if (!Object.keys(exec.vu.tags).includes('mytag')) throw new Error('keys ' + Object.keys(exec.vu.tags));\n"
      "  counter.add(1);\n"
      "  delete exec.vu.tags.mytag;\n"
      "  counter.add(1);\n"
      "}\n");
  ASSERT_FALSE(fixture.runner.init_error) << error_text(fixture.runner.init_error);
  auto error = fixture.run();
  ASSERT_FALSE(error) << error_text(error);
  auto samples = fixture.runner.drain("my_counter");
  ASSERT_EQ(samples.size(), 2U);
  // The script deleted the tag before the samples were drained, yet the first one must still have
  // it: a sample keeps the tags of the moment it was added.
  EXPECT_EQ(samples[0].tags.at("mytag"), "5");
  EXPECT_EQ(samples[0].metadata.at("trace"), "abc");
  EXPECT_EQ(samples[0].metadata.count("gone"), 0U);
  EXPECT_EQ(samples[1].tags.count("mytag"), 0U);
}

// test.options drops the shortcut options, adds consoleOutput and localIPs (null when unset) and
// cannot be changed.
TEST(ExecutionModule, TestOptionsAreFrozenWithoutShortcuts) {
  // The null checks use !==, so an undefined property would fail as well. Two reads of
  // exec.test.options must give the same object, not a fresh copy.
  ExecutionFixture fixture(
      "'use strict';\n"
      "import exec from 'vexa/execution';\n"
      "export const options = { vus: 3, iterations: 3 };\n"
      "export default function () {\n"
      "  const options = exec.test.options;\n"
      "  if ('vus' in options || 'iterations' in options) throw new Error('shortcuts stay: ' + "
      "JSON.stringify(options));\n"
      "  if (options.localIPs !== null || options.consoleOutput !== null) throw new Error('nulls');\n"
      "  if (exec.test.options !== options) throw new Error('kept per instance');\n"
      "  let threw = false;\n"
      "  try { options.localIPs = 'x'; } catch (e) { threw = e instanceof TypeError; }\n"
      "  if (!threw) throw new Error('assignment did not throw');\n"
      "}\n");
  ASSERT_FALSE(fixture.runner.init_error) << error_text(fixture.runner.init_error);
  auto error = fixture.run();
  EXPECT_FALSE(error) << error_text(error);
}

// abort ends the iteration with an interrupt error carrying the reason (exit code 108); fail logs,
// marks the test failed and lets the iteration go on.
TEST(ExecutionModule, AbortInterruptsAndFailMarksTheTest) {
  // The script tries to swallow the abort and then throws 'went on'. If abort were an ordinary
  // exception, that text would be the result, so expecting 'test aborted: done' shows that script
  // code cannot catch it.
  ExecutionFixture aborting(
      "import exec from 'vexa/execution';\n"
      "export default function () { try { exec.test.abort('done'); } catch (e) {} throw new Error('went on'); }\n");
  ASSERT_FALSE(aborting.runner.init_error) << error_text(aborting.runner.init_error);
  auto error = aborting.run();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(base::ErrorKind::interrupt)) << error_text(error);
  EXPECT_EQ(error->message(), "test aborted: done");
  EXPECT_EQ(error->exit_code(), base::ExitCode::aborted_by_script);

  // A second fixture brings its own test status, so nothing carries over from the aborted run.
  // fail is called without and with a reason, and neither call may throw.
  ExecutionFixture failing(
      "import exec from 'vexa/execution';\n"
      "export let after = false;\n"
      "export default function () { exec.test.fail(); exec.test.fail('again'); }\n");
  ASSERT_FALSE(failing.runner.init_error) << error_text(failing.runner.init_error);
  EXPECT_FALSE(failing.run()) << "fail lets the iteration go on";
  EXPECT_TRUE(failing.runner.test_status.failed());
}

// abort in the init stage fails the initialisation with the abort's error.
TEST(ExecutionModule, AbortInInitFailsTheInitialisation) {
  // Without a reason the message is plain 'test aborted', with no colon after it.
  ModuleScriptRunner runner(
      "import exec from 'vexa/execution';\n"
      "exec.test.abort();\n"
      "export default function () {}\n");
  ASSERT_TRUE(runner.init_error);
  EXPECT_EQ(runner.init_error->message(), "test aborted");
  EXPECT_EQ(runner.init_error->exit_code(), base::ExitCode::aborted_by_script);
}

}  // namespace
}  // namespace vexa::js

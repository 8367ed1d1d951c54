/*
 * Runs the vexa binary once on a script whose scenarios share one function, and judges the run
 * from outside by its exit status and its two output streams. The values are checked inside the
 * script, where they exist; the test only looks for the traces those checks leave. The script and
 * the test are tied together by the scenario names, which the script uses as object keys, in its
 * thresholds and in its log lines.
 */
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace vexa::e2e {
namespace {

// One scenario of every executor type, each probing "vexa/execution" from its iterations. A failed
// probe fails a check, and the per-scenario thresholds on `checks` cross (exit 99) when a probe fails
// and each scenario says once that it ran its function.
constexpr const char* k_probe_script = R"(
import exec from 'vexa/execution';
import { check } from 'vexa';

const executors = {
  shared: 'shared-iterations', pervu: 'per-vu-iterations', constant: 'constant-vus',
  ramping: 'ramping-vus', constantrate: 'constant-arrival-rate', rampingrate: 'ramping-arrival-rate',
};
const scenarios = {
  shared: { executor: 'shared-iterations', vus: 2, iterations: 4, exec: 'probe' },
  pervu: { executor: 'per-vu-iterations', vus: 2, iterations: 2, exec: 'probe' },
  constant: { executor: 'constant-vus', vus: 1, duration: '1s', exec: 'probe' },
  ramping: { executor: 'ramping-vus', startVUs: 1, stages: [{ duration: '1s', target: 1 }], exec: 'probe' },
  constantrate: { executor: 'constant-arrival-rate', rate: 4, timeUnit: '1s', duration: '1s', preAllocatedVUs: 1, exec: 'probe' },
  rampingrate: { executor: 'ramping-arrival-rate', startRate: 4, timeUnit: '1s', preAllocatedVUs: 1,
                 stages: [{ target: 4, duration: '1s' }], exec: 'probe' },
};
const thresholds = {};
for (const name of Object.keys(scenarios)) thresholds[`checks{scenario:${name}}`] = ['rate==1'];
export const options = { scenarios, thresholds };

export function probe() {
  const scenario = exec.scenario;
  const vu = exec.vu;
  check(null, {
    'executor': () => scenario.executor === executors[scenario.name],
    'start time': () => scenario.startTime > 1600000000000 && scenario.startTime <= Date.now(),
    'progress': () => scenario.progress >= 0 && scenario.progress <= 1,
    'iterations in scenario': () => scenario.iterationInInstance >= 0 && scenario.iterationInTest >= scenario.iterationInInstance,
    'vu ids': () => vu.idInInstance >= 1 && vu.idInTest === vu.idInInstance,
    'vu iterations': () => vu.iterationInInstance === __ITER && vu.iterationInScenario >= 0,
    'scenario tag': () => vu.tags.scenario === scenario.name,
    'instance': () => exec.instance.vusActive >= 1 && exec.instance.vusInitialized >= exec.instance.vusActive,
    'options': () => exec.test.options.scenarios[scenario.name].executor === scenario.executor,
  });
  if (vu.iterationInScenario === 0) console.log(`probed ${scenario.name}`);
}

export default function () {}
)";

// Every execution property has its value in each executor type.
TEST(ExecutionEndToEnd, PropertiesHoldInEveryExecutorType) {
  TemporaryDirectory directory;
  const std::string script = directory.write("probe.js", k_probe_script);
  // The run has no other time limit than the default of 60 seconds in wait; after that it is
  // killed and the status is -1, which fails the next check.
  const Finished finished = run_vexa({"run", "--quiet", "--no-usage-report", script}, directory.path());
  // A failed probe makes its scenario's rate fall below 1 and so changes the exit status. Both
  // streams are printed then, because the check results and the script's log lines are in
  // different ones.
  EXPECT_EQ(finished.exit_status, 0) << finished.stdout_text << finished.stderr_text;
  // Looks for the failure mark in standard output, as a second sign beside the exit status.
  EXPECT_EQ(finished.stdout_text.find("✗"), std::string::npos) << finished.stdout_text;
  // These are the keys of `scenarios` in the script; a scenario added there has to be added here
  // to be looked for.
  for (const char* scenario : {"shared", "pervu", "constant", "ramping", "constantrate", "rampingrate"}) {
    // Only the presence of the line counts, not how often it occurs: each VU logs it in its first
    // iteration of a scenario, so "probed pervu" can appear twice with its 2 VUs.
    EXPECT_NE(finished.stderr_text.find(std::string("probed ") + scenario), std::string::npos) << scenario;
  }
}

}  // namespace
}  // namespace vexa::e2e

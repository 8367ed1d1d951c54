#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace vexa::e2e {
namespace {

// One pre-allocated VU that is busy for 200ms per iteration against 20 iterations a second: the
// executor makes the other VUs during the run. The threshold holds only when samples pushed by
// those VUs reach the metrics.
constexpr const char* k_unplanned_script = R"(
import { sleep } from 'vexa';
import exec from 'vexa/execution';
import { Counter } from 'vexa/metrics';

const items = new Counter('items');

export const options = {
  scenarios: {
    rate: { executor: 'constant-arrival-rate', rate: 20, timeUnit: '1s', duration: '1s',
            preAllocatedVUs: 1, maxVUs: 4, gracefulStop: '2s' },
  },
  thresholds: { 'items{made:during_run}': ['count>0'] },
};

export default function () {
  items.add(1, { made: exec.vu.idInTest > 1 ? 'during_run' : 'before_run' });
  if (exec.vu.iterationInInstance === 0) console.log(`first iteration of VU ${exec.vu.idInTest}`);
  sleep(0.2);
}
)";

// VUs made during the run push their samples to the run's queue and the run ends cleanly; repeated,
// since a VU left pointing at a queue that is gone crashes only some of the runs.
TEST(UnplannedVusEndToEnd, VusMadeDuringTheRunReportTheirSamples) {
  TemporaryDirectory directory;
  const std::string script = directory.write("unplanned.js", k_unplanned_script);
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const Finished finished = run_vexa({"run", "--quiet", "--no-usage-report", script}, directory.path());
    ASSERT_EQ(finished.exit_status, 0) << finished.stdout_text << finished.stderr_text;
    EXPECT_NE(finished.stderr_text.find("first iteration of VU 2"), std::string::npos) << finished.stderr_text;
  }
}

}  // namespace
}  // namespace vexa::e2e

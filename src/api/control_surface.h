#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/logger.h"
#include "metrics/metrics_engine.h"
#include "metrics/sample_queue.h"
#include "scheduler/runner.h"
#include "scheduler/scheduler.h"
#include "scheduler/test_abort.h"

namespace vexa::api {

// One check of a group as the control API reports it.
struct CheckSnapshot {
  std::string id;
  std::string path;
  std::string name;
  std::int64_t passes = 0;
  std::int64_t fails = 0;
};

// A group and its subtree, copied at the moment of the request. The script side owns the live
// tree; the API sees only this copy, so it does not depend on the script runtime.
struct GroupSnapshot {
  std::string id;
  std::string path;
  std::string name;
  std::vector<CheckSnapshot> checks;
  std::vector<GroupSnapshot> groups;
};

// Copies the run's group tree, root first; called on the server's tasks while the test runs.
using GroupTreeSource = std::function<GroupSnapshot()>;

// What the control API's handlers reach of a run. Every pointer is borrowed and must outlive the
// server; the scheduler may be null (a run without one reports no VU figures).
struct ControlSurface {
  scheduler::TestRunContext run;
  metrics::SampleQueue* samples = nullptr;
  metrics::MetricsEngine* engine = nullptr;
  scheduler::Scheduler* scheduler = nullptr;
  scheduler::Runner* runner = nullptr;
  GroupTreeSource groups;
  base::Logger* logger = nullptr;
};

}  // namespace vexa::api

#pragma once

#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/logger.h"
#include "config/options.h"
#include "metrics/builtin_metrics.h"
#include "metrics/registry.h"
#include "metrics/tag_set.h"
#include "scheduler/runner.h"
#include "scheduler/test_status.h"

namespace vexa::scheduler {

// What everything that runs the test shares: the consolidated options, the script runner, the
// run tags, the metric registry and the logger. The pointed-to objects outlive the run.
struct TestRunState {
  config::Options options;
  Runner* runner = nullptr;
  // The tags every sample of the run carries (derived from the registry's root tag set).
  metrics::TagSet run_tags;
  metrics::Registry* registry = nullptr;
  metrics::BuiltinMetrics builtin_metrics;
  base::Logger* logger = nullptr;
  std::shared_ptr<TestStatus> test_status = std::make_shared<TestStatus>();
  // Timestamps of samples and the run's start, end and pauses; deadlines stay on the real clock.
  const base::Clock* clock = &base::RealClock::instance();
  // How executors wait for the moments of their schedules: until `offset` after `start`, false when
  // `until` ended first. Empty means sleeping on the real clock; tests step through the moments.
  std::function<bool(const base::Context& until, base::Context::TimePoint start, base::Duration offset)> schedule_wait;
};

}  // namespace vexa::scheduler

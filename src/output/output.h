#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/nullable.h"
#include "metrics/builtin_metrics.h"
#include "metrics/sample_queue.h"

namespace vexa::output {

// One batch as the output manager hands it over; outputs copy what they keep.
using SampleBatch = std::vector<metrics::SampleContainerPtr>;

// Receives every sample of a run and writes it somewhere. The manager calls add_metric_samples
// from its one distribution task; outputs guard it against their own flushing tasks.
class Output {
 public:
  virtual ~Output() = default;
  // Must not block for long: it runs on the task that drains the run's sample queue.
  virtual void add_metric_samples(const SampleBatch& batch) = 0;
  // A short text for the run's banner.
  virtual std::string description() const = 0;
  virtual base::Status start() = 0;
  // Flushes what is left and releases everything.
  virtual base::Status stop() = 0;
};

// One threshold as outputs see it: enough to describe it, not to evaluate it.
struct ThresholdDescription {
  std::string source;
  bool abort_on_fail = false;
  base::NullDuration abort_grace_period;
};
// Metric name (as written in the thresholds option) to its thresholds, in the order given.
using ThresholdsByMetric = std::map<std::string, std::vector<ThresholdDescription>>;

// Optional abilities: an output implements any of these beside Output, and the framework finds
// them with dynamic_cast.
class WithThresholds {
 public:
  virtual ~WithThresholds() = default;
  virtual void set_thresholds(const ThresholdsByMetric& thresholds) = 0;
};

// Called by an output to stop the test run with the error that made it give up.
using TestRunStopCallback = std::function<void(const base::Error& error)>;

class WithTestRunStop {
 public:
  virtual ~WithTestRunStop() = default;
  // Given before start().
  virtual void set_test_run_stop_callback(TestRunStopCallback callback) = 0;
};

class WithStopWithTestError {
 public:
  virtual ~WithStopWithTestError() = default;
  // Replaces stop(); the run's error, or none when the run succeeded.
  virtual base::Status stop_with_test_error(const std::optional<base::Error>& test_error) = 0;
};

class WithBuiltinMetrics {
 public:
  virtual ~WithBuiltinMetrics() = default;
  virtual void set_builtin_metrics(const metrics::BuiltinMetrics& builtin_metrics) = 0;
};

}  // namespace vexa::output

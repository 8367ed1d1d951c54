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

// One threshold as outputs see it: enough to describe it, not to evaluate it.
struct ThresholdDescription {
  std::string source;
  bool abort_on_fail = false;
  base::NullDuration abort_grace_period;
};
// Metric name (as written in the thresholds option) to its thresholds, in the order given.
using ThresholdsByMetric = std::map<std::string, std::vector<ThresholdDescription>>;

// Called by an output to stop the test run with the error that made it give up.
using TestRunStopCallback = std::function<void(const base::Error& error)>;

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

  // Optional abilities: the framework calls them on every output, and an output overrides the
  // ones it needs.

  // The test's thresholds, given after construction when the test has any.
  virtual void set_thresholds(const ThresholdsByMetric& /*thresholds*/) {}
  // The run's built-in metrics, given after construction when there are any.
  virtual void set_builtin_metrics(const metrics::BuiltinMetrics& /*builtin_metrics*/) {}
  // Given before start(): how to stop the test run when the output gives up.
  virtual void set_test_run_stop_callback(TestRunStopCallback /*callback*/) {}
  // How the manager stops an output: with the run's error, or none when the run succeeded. An
  // output that does not care about the error is just stopped.
  virtual base::Status stop_with_test_error(const std::optional<base::Error>& /*test_error*/) { return stop(); }
};

}  // namespace vexa::output

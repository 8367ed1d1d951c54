#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "metrics/builtin_metrics.h"
#include "metrics/metric.h"
#include "metrics/registry.h"
#include "metrics/sample.h"
#include "metrics/sample_queue.h"
#include "output/summary/summary_record.h"

namespace vexa::output::summary::testing {

// A run's registry with the built-in metrics, samples made from tag maps, and thresholds kept by
// metric name. `engine` plays the metrics engine: it adds a sample to its metric's own sink and to
// the sinks of matching submetrics.
struct SummaryRun {
  SummaryRun() : builtin(metrics::register_builtin_metrics(registry)) {}

  metrics::Sample sample(metrics::Metric* metric, double value, const std::map<std::string, std::string>& tags = {}) {
    return metrics::Sample({metric, registry.root_tag_set().with_tags_from_map(tags)},
                           std::chrono::system_clock::time_point(std::chrono::seconds(1704067200)), value);
  }

  // The container the output sees, after the engine has taken the sample.
  metrics::SampleContainerPtr engine(const metrics::Sample& sample) {
    sample.metric()->sink().add(sample);
    sample.metric()->set_observed(true);
    for (const auto& submetric : sample.metric()->submetrics()) {
      if (sample.tags().contains(submetric->tags)) {
        submetric->metric->sink().add(sample);
        submetric->metric->set_observed(true);
      }
    }
    return std::make_shared<metrics::Sample>(sample);
  }

  std::vector<metrics::Metric*> observed() const {
    std::vector<metrics::Metric*> result;
    for (metrics::Metric* metric : registry.all()) {
      if (metric->observed()) result.push_back(metric);
      for (const auto& submetric : metric->submetrics()) {
        if (submetric->metric->observed()) result.push_back(submetric->metric.get());
      }
    }
    return result;
  }

  ThresholdOutcomeReader reader() {
    return [this](const metrics::Metric& metric) {
      auto found = thresholds.find(metric.name());
      return found == thresholds.end() ? std::vector<ThresholdOutcome>{} : found->second;
    };
  }

  metrics::Registry registry;
  metrics::BuiltinMetrics builtin;
  std::map<std::string, std::vector<ThresholdOutcome>> thresholds;
};

}  // namespace vexa::output::summary::testing

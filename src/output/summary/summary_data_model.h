#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/duration.h"
#include "base/error.h"
#include "metrics/sample_queue.h"
#include "output/summary/group_data.h"
#include "output/summary/summary_mode.h"
#include "output/summary/summary_record.h"

namespace vexa::config {
struct Options;
}

namespace vexa::output::summary {

// What the summary collects while the test runs: the root results (over the metrics' own sinks),
// per-scenario and per-group results in full mode, and which metrics have thresholds. Not locked:
// one task adds samples, and the summary is built only after the last one.
class SummaryDataModel {
 public:
  SummaryDataModel(SummaryMode mode, ThresholdOutcomeReader read_thresholds);

  void add_sample(const metrics::Sample& sample);
  void add_samples(std::span<const metrics::SampleContainerPtr> containers);

  // Builds the summary once the metrics engine has stopped writing: `observed` are the metrics
  // that received samples (submetrics included). An invalid trend statistic is the only error.
  base::Result<Summary> build(base::Duration test_run_duration, std::span<metrics::Metric* const> observed,
                              const config::Options& options);

  SummaryMode mode() const { return m_mode; }
  const GroupData& root() const { return m_root; }

 private:
  void add_root_metric(const metrics::Metric& metric);
  void record_threshold_entry(const metrics::Metric& metric);
  GroupData& scenario(std::string_view name);

  SummaryMode m_mode;
  ThresholdOutcomeReader m_read_thresholds;
  GroupData m_root{GroupData::Sinks::metrics_own};
  // Metrics already in the root, so that a sample costs a pointer lookup, not a name lookup.
  std::unordered_set<const metrics::Metric*> m_root_metrics;
  std::map<std::string, std::unique_ptr<GroupData>, std::less<>> m_scenarios;
  // Metric or submetric name to the metric whose thresholds the summary shows.
  std::map<std::string, const metrics::Metric*, std::less<>> m_threshold_entries;
};

}  // namespace vexa::output::summary

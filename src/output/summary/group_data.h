#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/sample.h"
#include "metrics/sink.h"
#include "output/summary/summary_record.h"

namespace vexa::output::summary {

// Pass and fail counts of one check, changed atomically so they may be read while samples flow.
struct CheckCounter {
  explicit CheckCounter(std::string check_name) : name(std::move(check_name)) {}
  std::string name;
  std::atomic<std::int64_t> passes{0};
  std::atomic<std::int64_t> fails{0};
};

// One metric as a group has aggregated it.
struct AggregatedMetric {
  MetricInfo info;
  // The metric's own sink (root group) or `owned` (scenario and group data).
  metrics::Sink* sink = nullptr;
  std::unique_ptr<metrics::Sink> owned;
};

// What the summary keeps of one group (or of the whole test, or of one scenario).
class GroupData {
 public:
  // Whether aggregated metrics read the metric's own sink, which the metrics engine fills, or a
  // fresh sink that this group fills itself.
  enum class Sinks : std::uint8_t { metrics_own, fresh };

  explicit GroupData(Sinks sinks) : m_sinks(sinks) {}

  // Finds or makes the check of that name, appending it to the order on first use.
  CheckCounter& check(std::string_view name);
  // Finds or makes the child group of that name, appending it to the order on first use.
  GroupData& child(std::string_view name);
  // The aggregated metric of that metric, made on first use (then `created` is set).
  AggregatedMetric& metric(const metrics::Metric& metric, bool& created);
  // Adds the sample to this group's own sink of its metric and counts a check sample.
  void receive(const metrics::Sample& sample);
  // Counts a `checks` sample that names its check: non-zero passes, zero fails.
  void count_check(const metrics::Sample& sample);

  const std::map<std::string, AggregatedMetric, std::less<>>& metrics() const { return m_metrics; }
  const std::vector<CheckCounter*>& ordered_checks() const { return m_ordered_checks; }
  const std::map<std::string, std::unique_ptr<GroupData>, std::less<>>& groups() const { return m_groups; }
  const std::vector<std::string>& groups_order() const { return m_groups_order; }

 private:
  Sinks m_sinks;
  std::map<std::string, AggregatedMetric, std::less<>> m_metrics;
  std::map<std::string, std::unique_ptr<CheckCounter>, std::less<>> m_checks;
  std::vector<CheckCounter*> m_ordered_checks;
  std::map<std::string, std::unique_ptr<GroupData>, std::less<>> m_groups;
  std::vector<std::string> m_groups_order;
};

}  // namespace vexa::output::summary

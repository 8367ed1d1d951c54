#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "metrics/metric_type.h"

namespace vexa::metrics {
class Metric;
}

namespace vexa::output::summary {

// What the summary tells about a metric besides its values.
struct MetricInfo {
  std::string name;
  metrics::MetricType type = metrics::MetricType::counter;
  metrics::ValueType contains = metrics::ValueType::default_;

  static MetricInfo of(const metrics::Metric& metric);
};

// Value name ("count", "rate", "p(95)", ...) to value.
using MetricValues = std::map<std::string, double>;

struct SummaryMetric {
  MetricInfo info;
  MetricValues values;
};

// The blocks the metrics of a group are shown in, in display order of the report.
enum class MetricCategory : std::uint8_t { http, execution, network, browser, web_vitals, grpc, websocket, custom };
inline constexpr std::size_t k_metric_category_count = 8;
inline constexpr std::array<MetricCategory, k_metric_category_count> k_metric_categories = {
    MetricCategory::http,       MetricCategory::execution, MetricCategory::network,   MetricCategory::browser,
    MetricCategory::web_vitals, MetricCategory::grpc,      MetricCategory::websocket, MetricCategory::custom};
// The report's key of a category: "http", "execution", ..., "custom".
std::string_view category_key(MetricCategory category);

// Metric name to metric, one map per category.
struct SummaryMetrics {
  std::array<std::map<std::string, SummaryMetric>, k_metric_category_count> by_category;

  std::map<std::string, SummaryMetric>& operator[](MetricCategory category) {
    return by_category[static_cast<std::size_t>(category)];
  }
  const std::map<std::string, SummaryMetric>& operator[](MetricCategory category) const {
    return by_category[static_cast<std::size_t>(category)];
  }
};

// One check's counts at the time the summary was built.
struct CheckResult {
  std::string name;
  std::int64_t passes = 0;
  std::int64_t fails = 0;
};

struct SummaryChecks {
  // "checks_total", "checks_succeeded", "checks_failed".
  SummaryMetric total;
  SummaryMetric success;
  SummaryMetric fail;
  // In order of first appearance.
  std::vector<CheckResult> ordered_checks;
};

struct SummaryGroup {
  std::optional<SummaryChecks> checks;
  SummaryMetrics metrics;
  std::map<std::string, SummaryGroup> groups;
  // Child group names in order of first appearance.
  std::vector<std::string> groups_order;
};

struct SummaryThreshold {
  std::string source;
  bool ok = true;
};

struct MetricThresholds {
  SummaryMetric metric;
  std::vector<SummaryThreshold> thresholds;
};

// Everything the end-of-test report shows, built once after the run.
struct Summary {
  // Metric (or submetric) name to its values and threshold results.
  std::map<std::string, MetricThresholds> thresholds;
  SummaryGroup group;
  // Scenario name to its results; only in full mode.
  std::map<std::string, SummaryGroup> scenarios;
  base::Duration test_run_duration{0};
  // Set by the run command.
  bool no_color = false;
  bool enable_colors = false;
  bool new_machine_readable_summary = false;
};

// One threshold's outcome as the summary shows it.
struct ThresholdOutcome {
  std::string source;
  bool last_failed = false;
};
// A metric's thresholds as last evaluated, in the order given; empty when it has none. Threshold
// evaluation lives apart from the metrics model, so whoever wires the run says how to read them.
using ThresholdOutcomeReader = std::function<std::vector<ThresholdOutcome>(const metrics::Metric&)>;

}  // namespace vexa::output::summary

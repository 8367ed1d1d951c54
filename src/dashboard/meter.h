#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "metrics/metric_type.h"
#include "metrics/sink.h"
#include "metrics/thresholds.h"
#include "output/output.h"

namespace vexa::dashboard {

using WallTime = std::chrono::system_clock::time_point;
// Metric name (a submetric's too) to its threshold expressions.
using ThresholdSources = std::map<std::string, std::vector<std::string>>;

// A number as the dashboard sends it: whole numbers unchanged, others cut (not rounded) to fewer
// decimals the larger they are, from 5 at or below 1 to none above 10000.
double truncated_value(double value);

// One aggregation window: every metric seen and its submetrics by the configured tags, each with a
// sink of its own. Trends keep up to k_exact_trend_values values exactly and then count them in a
// ValueHistogram, so a meter's memory does not grow with the number of samples: percentiles are
// then within 0.1 % of the exact ones, and count, sum, min, max and average stay exact.
class Meter {
 public:
  static constexpr std::size_t k_exact_trend_values = 10'000;

  // A period of zero measures rates over the time since `start`.
  Meter(base::Duration period, WallTime start, std::vector<std::string> tags,
        std::shared_ptr<const ThresholdSources> thresholds);
  Meter(Meter&&) noexcept = default;
  Meter& operator=(Meter&&) noexcept = default;

  // A meter with the same metrics and submetrics, all empty, for another window.
  Meter empty_copy(base::Duration period, WallTime start) const;

  // Adds every sample and sets the "time" gauge to `now`. Fails for a metric name seen before with
  // another type.
  base::Status add(const output::SampleBatch& containers, WallTime now);
  // One value list per metric and submetric in sorted name order: an empty list for an empty sink,
  // else its aggregates in the order of its type's aggregate names.
  nlohmann::json data(WallTime now);
  // The metric data of every name not in `announced` (which gains them), by name.
  nlohmann::json take_new_names(std::set<std::string>& announced) const;
  // The expressions that fail over the time since start, by metric name; empty when all pass.
  nlohmann::json failed_thresholds(WallTime now);

 private:
  struct Entry {
    metrics::MetricType type = metrics::MetricType::counter;
    metrics::ValueType contains = metrics::ValueType::default_;
    bool custom = false;
    std::unique_ptr<metrics::Sink> sink;
    std::unique_ptr<metrics::Thresholds> thresholds;
  };
  // What a sample's metric resolves to in this meter, kept so that most samples need no lookup by name.
  struct Resolved {
    Entry* entry = nullptr;
    std::string name;
    // Submetric entries by "tag:value", filled as values appear.
    std::unordered_map<std::string, Entry*> submetrics;
    // The submetric entries of each tag set seen: tag sets are interned, so most samples find
    // theirs by address. Starts over when full, so unbounded tag values cannot grow it.
    std::unordered_map<const void*, std::vector<Entry*>> by_tag_set;
  };
  static constexpr std::size_t k_max_cached_tag_sets = 4096;

  base::Result<Entry*> find_or_add(const std::string& name, metrics::MetricType type, metrics::ValueType contains,
                                   bool custom);
  base::Status add_sample(const metrics::Sample& sample);
  base::Duration window(WallTime now) const;

  base::Duration m_period;
  WallTime m_start;
  std::vector<std::string> m_tags;
  std::shared_ptr<const ThresholdSources> m_thresholds;
  // Sorted by name, which is the order of the data lists.
  std::map<std::string, Entry> m_entries;
  std::unordered_map<const metrics::Metric*, Resolved> m_resolved;
  std::string m_scratch;
};

}  // namespace vexa::dashboard

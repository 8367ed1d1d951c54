#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "metrics/sample.h"
#include "metrics/sink.h"
#include "metrics/trend_columns.h"
#include "output/output.h"

namespace vexa::output {

struct PromLabel {
  std::string name;
  std::string value;
  bool operator==(const PromLabel&) const = default;
};

// Consecutive buckets: `offset` from the end of the previous span (from 0 for the first one).
struct PromBucketSpan {
  std::int32_t offset = 0;
  std::uint32_t length = 0;
};

// A sparse exponential histogram as remote write carries it: each bucket's count is sent as the
// difference from the bucket before it.
struct PromNativeHistogram {
  std::uint64_t count = 0;
  double sum = 0;
  std::int32_t schema = 0;
  double zero_threshold = 0;
  std::uint64_t zero_count = 0;
  std::vector<PromBucketSpan> negative_spans;
  std::vector<std::int64_t> negative_deltas;
  std::vector<PromBucketSpan> positive_spans;
  std::vector<std::int64_t> positive_deltas;
};

struct PromSample {
  double value = 0;
  std::int64_t timestamp_ms = 0;
};

// One series of a write request.
struct PromSeries {
  // "__name__" first's place is by sorting: labels are sorted by name.
  std::vector<PromLabel> labels;
  std::vector<PromSample> samples;
  std::optional<PromNativeHistogram> histogram;
  std::int64_t histogram_timestamp_ms = 0;
};

// Counts values in buckets whose bounds grow by the factor 2^(1/8) (about 1.09, schema 3), the
// nearest the protocol's schemas come to 1.1.
class NativeHistogram {
 public:
  static constexpr std::int32_t k_schema = 3;
  static constexpr double k_zero_threshold = 2.938735877055719e-39;  // 2^-128

  void add(double value);
  PromNativeHistogram to_protocol() const;

 private:
  std::uint64_t m_count = 0;
  double m_sum = 0;
  std::uint64_t m_zero_count = 0;
  std::map<std::int32_t, std::uint64_t> m_positive;
  std::map<std::int32_t, std::uint64_t> m_negative;
};

// How a trend is sent as gauges: statistic suffix ("p99", "avg") to its resolver.
using PromTrendStats = std::vector<std::pair<std::string, metrics::TrendColumnResolver>>;
// The names with the trend column resolver, plus "sum"; "p(99.9)" becomes the suffix "p999".
base::Result<PromTrendStats> make_prom_trend_stats(const std::vector<std::string>& names);

// The run's aggregate of every time series, used by the flush task only.
class PromSeriesStore {
 public:
  PromSeriesStore(PromTrendStats trend_stats, bool trend_as_native_histogram)
      : m_trend_stats(std::move(trend_stats)), m_native_histograms(trend_as_native_histogram) {}

  // Adds the samples and returns the series of every entry that changed: new, or given a sample
  // later (to the millisecond) than its newest one.
  std::vector<PromSeries> add_and_collect_changed(const SampleBatch& batch);
  // The series of every entry, as the last flush sent them.
  std::vector<PromSeries> all_series();
  std::size_t size() const { return m_entries.size(); }

 private:
  struct Entry {
    metrics::TimeSeries series;
    std::unique_ptr<metrics::Sink> sink;
    std::unique_ptr<NativeHistogram> histogram;
    std::int64_t latest_ms = 0;
  };
  void append_series(const Entry& entry, std::vector<PromSeries>& out);

  PromTrendStats m_trend_stats;
  bool m_native_histograms;
  std::unordered_map<metrics::TimeSeries, Entry> m_entries;
};

// Every metric's name is "vexa_" + metric name (+ "_" + suffix).
std::string prom_metric_name(std::string_view metric, std::string_view suffix);

}  // namespace vexa::output

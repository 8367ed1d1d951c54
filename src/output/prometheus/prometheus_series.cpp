/*
 * Aggregates samples per time series and renders the aggregates as remote-write series. The store
 * keeps one entry for each series, holding either a native histogram or a metric sink, chosen when
 * the series first appears and kept from then on. A batch is added completely before the touched
 * entries are rendered, so each changed entry is rendered once, with its final state. Entries are
 * not removed or reset here, which makes the sent values cumulative. The trend stat resolvers,
 * prepared once from their names, decide which series a trend without a histogram yields.
 */
#include "output/prometheus/prometheus_series.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include "metrics/metric.h"

namespace vexa::output {

namespace {

// Cuts off the fraction, so two samples within the same millisecond get equal timestamps.
std::int64_t milliseconds_since_epoch(metrics::SampleTime time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Spans and deltas of one side's buckets, in ascending index order.
void encode_buckets(const std::map<std::int32_t, std::uint64_t>& buckets, std::vector<PromBucketSpan>& spans,
                    std::vector<std::int64_t>& deltas) {
  std::int64_t previous_count = 0;
  std::int32_t next_index = 0;
  bool first = true;
  for (const auto& [index, count] : buckets) {
    // A span is a run of neighbouring indexes; its offset is absolute for the first span and
    // otherwise the gap since the previous one. Deltas run on across spans. Buckets {3:2, 4:5,
    // 7:1} give spans (3, length 2) and (2, length 1) with deltas 2, 3, -4.
    if (first || index != next_index) {
      spans.push_back({.offset = first ? index : index - next_index, .length = 0});
      first = false;
    }
    ++spans.back().length;
    deltas.push_back(static_cast<std::int64_t>(count) - previous_count);
    previous_count = static_cast<std::int64_t>(count);
    next_index = index + 1;
  }
}

// The bucket of a positive value: bucket i holds (2^((i-1)/8), 2^(i/8)].
std::int32_t bucket_index(double magnitude) {
  // Rounding up makes the upper bound inclusive: 2 gives 8 exactly, while 3 gives about 12.68 and
  // lands in bucket 13. The argument must be above zero, which add() ensures.
  return static_cast<std::int32_t>(std::ceil(std::log2(magnitude) * (1 << NativeHistogram::k_schema)));
}

}  // namespace

// NaN is left out before anything is counted, as it would turn the sum into NaN for good. Each
// other value lands in exactly one of the zero, positive or negative buckets, so their counts add
// up to m_count.
void NativeHistogram::add(double value) {
  if (std::isnan(value)) return;
  ++m_count;
  m_sum += value;
  // Zero has no logarithm to index by, so values this close to it get a bucket of their own.
  if (std::abs(value) <= k_zero_threshold) {
    ++m_zero_count;
  } else if (value > 0) {
    ++m_positive[bucket_index(value)];
  } else {
    ++m_negative[bucket_index(-value)];
  }
}

PromNativeHistogram NativeHistogram::to_protocol() const {
  PromNativeHistogram histogram;
  histogram.count = m_count;
  histogram.sum = m_sum;
  histogram.schema = k_schema;
  histogram.zero_threshold = k_zero_threshold;
  histogram.zero_count = m_zero_count;
  encode_buckets(m_positive, histogram.positive_spans, histogram.positive_deltas);
  encode_buckets(m_negative, histogram.negative_spans, histogram.negative_deltas);
  return histogram;
}

base::Result<PromTrendStats> make_prom_trend_stats(const std::vector<std::string>& names) {
  PromTrendStats stats;
  for (const std::string& name : names) {
    metrics::TrendColumnResolver resolver;
    if (name == "sum") {
      resolver = [](metrics::TrendSink& sink) { return sink.total(); };
    } else {
      auto resolved = metrics::resolve_trend_column(name);
      if (!resolved) return std::unexpected(resolved.error());
      resolver = std::move(*resolved);
    }
    std::string suffix = name;
    // Parentheses and dots cannot appear in a metric name, so the percentile is reduced to its
    // digits: "p(99)" becomes "p99" and "p(99.9)" becomes "p999".
    if (name.starts_with("p(") && name.ends_with(")")) {
      suffix = "p";
      for (char character : std::string_view(name).substr(2, name.size() - 3)) {
        if (character != '.') suffix.push_back(character);
      }
    }
    stats.emplace_back(std::move(suffix), std::move(resolver));
  }
  return stats;
}

std::string prom_metric_name(std::string_view metric, std::string_view suffix) {
  std::string name = "vexa_";
  name.append(metric);
  if (!suffix.empty()) {
    name.push_back('_');
    name.append(suffix);
  }
  return name;
}

// Returns the series to send, in the order in which they first changed in this batch. The
// collected pointers refer into m_entries, so its container must not move entries when others are
// inserted.
std::vector<PromSeries> PromSeriesStore::add_and_collect_changed(const SampleBatch& batch) {
  std::vector<const Entry*> changed;
  std::unordered_set<const Entry*> marked;
  for (const auto& container : batch) {
    for (const metrics::Sample& sample : container->sample_list()) {
      const metrics::Metric* metric = sample.metric();
      if (metric == nullptr) continue;
      auto [found, created] = m_entries.try_emplace(sample.time_series);
      Entry& entry = found->second;
      if (created) {
        entry.series = sample.time_series;
        if (metric->type() == metrics::MetricType::trend && m_native_histograms) {
          entry.histogram = std::make_unique<NativeHistogram>();
        } else {
          entry.sink = metrics::make_sink(metric->type());
        }
      }
      // Sample times are in milliseconds, so 250 is added as 0.25.
      if (metric->type() == metrics::MetricType::trend) {
        // Trends are sent in base units: seconds for time metrics.
        const double value = metric->contains() == metrics::ValueType::time ? sample.value / 1000 : sample.value;
        if (entry.histogram) {
          entry.histogram->add(value);
        } else {
          static_cast<metrics::TrendSink&>(*entry.sink).add_value(value);
        }
      } else {
        entry.sink->add(sample);
      }
      const std::int64_t time_ms = milliseconds_since_epoch(sample.time);
      // Every sample enters the aggregate, but only a new series or a later timestamp queues it
      // for sending. With latest_ms at 1000, a sample at 1000 or 990 goes out with the next one
      // that is newer.
      if (created || time_ms > entry.latest_ms) {
        if (marked.insert(&entry).second) changed.push_back(&entry);
        entry.latest_ms = std::max(entry.latest_ms, time_ms);
      }
    }
  }
  std::vector<PromSeries> series;
  for (const Entry* entry : changed) append_series(*entry, series);
  return series;
}

std::vector<PromSeries> PromSeriesStore::all_series() {
  std::vector<PromSeries> series;
  for (const auto& [key, entry] : m_entries) append_series(entry, series);
  return series;
}

void PromSeriesStore::append_series(const Entry& entry, std::vector<PromSeries>& out) {
  const metrics::Metric& metric = *entry.series.metric;
  std::vector<PromLabel> labels;
  // The name's value depends on the suffix, so it stays empty until add() fills it in.
  labels.push_back({"__name__", ""});
  if (entry.series.tags.is_valid()) {
    for (const auto& [name, value] : entry.series.tags) {
      if (!name.empty() && !value.empty()) labels.push_back({std::string(name), std::string(value)});
    }
  }
  // Remote write expects labels ordered by name. Uppercase tag names sort before "__name__", which
  // is why add() searches for it instead of taking the first label.
  std::ranges::sort(labels, {}, &PromLabel::name);
  const auto add = [&](std::string_view suffix, double value) {
    PromSeries series;
    series.labels = labels;
    for (PromLabel& label : series.labels) {
      if (label.name == "__name__") label.value = prom_metric_name(metric.name(), suffix);
    }
    series.samples.push_back({value, entry.latest_ms});
    out.push_back(std::move(series));
  };
  // The casts rely on the entry's sink having been made for this metric's type when the series was
  // created.
  switch (metric.type()) {
    case metrics::MetricType::counter: add("total", static_cast<metrics::CounterSink&>(*entry.sink).value); return;
    case metrics::MetricType::gauge: add("", static_cast<metrics::GaugeSink&>(*entry.sink).value); return;
    case metrics::MetricType::rate: add("rate", static_cast<metrics::RateSink&>(*entry.sink).rate()); return;
    case metrics::MetricType::trend:
      if (entry.histogram) {
        const std::string_view suffix = metric.contains() == metrics::ValueType::time   ? "seconds"
                                        : metric.contains() == metrics::ValueType::data ? "bytes"
                                                                                        : "";
        // Borrows add() for the labels; its placeholder sample is then removed, since this series
        // carries a histogram with its own timestamp.
        add(suffix, 0);
        out.back().samples.clear();
        out.back().histogram = entry.histogram->to_protocol();
        out.back().histogram_timestamp_ms = entry.latest_ms;
        return;
      }
      // One trend becomes one series per configured stat, all stamped with the same latest time.
      for (const auto& [suffix, resolver] : m_trend_stats) {
        add(suffix, resolver(static_cast<metrics::TrendSink&>(*entry.sink)));
      }
      return;
  }
  throw std::logic_error("the remote-write output got a metric of an unknown type");
}

}  // namespace vexa::output

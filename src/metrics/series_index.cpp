#include "metrics/series_index.h"

#include "metrics/metric.h"

namespace vexa::metrics {

std::span<Metric* const> SeriesIndex::submetric_metrics(const TimeSeries& series) {
  const auto& submetrics = series.metric->submetrics();
  auto [found, inserted] = m_entries.try_emplace(series);
  Entry& entry = found->second;
  if (inserted || entry.submetric_count != submetrics.size()) {
    entry.metrics.clear();
    entry.submetric_count = submetrics.size();
    // A sample built without tags matches no submetric rather than failing the whole batch.
    if (series.tags.is_valid()) {
      for (const auto& submetric : submetrics) {
        if (series.tags.contains(submetric->tags)) entry.metrics.push_back(submetric->metric.get());
      }
    }
  }
  return entry.metrics;
}

}  // namespace vexa::metrics

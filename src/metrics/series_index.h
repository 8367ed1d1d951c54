#pragma once

#include <cstddef>
#include <span>
#include <unordered_map>
#include <vector>

#include "metrics/sample.h"

namespace vexa::metrics {

// Every time series the ingester has seen, each with the submetric metrics its samples also feed.
// Tag sets are interned, so the key is a pair of pointers and a known series costs one lookup, no
// tag comparison and no allocation. Its size is the number of distinct series.
class SeriesIndex {
 public:
  // The metrics of the series' metric's submetrics whose tags the series' tags contain.
  std::span<Metric* const> submetric_metrics(const TimeSeries& series);
  std::size_t size() const { return m_entries.size(); }

 private:
  struct Entry {
    std::vector<Metric*> metrics;
    // Submetrics are only ever appended, so a changed count means the entry is stale.
    std::size_t submetric_count = 0;
  };

  std::unordered_map<TimeSeries, Entry> m_entries;
};

}  // namespace vexa::metrics

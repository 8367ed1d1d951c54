#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/duration.h"
#include "metrics/metric_type.h"
#include "metrics/sample.h"
#include "metrics/value_histogram.h"

namespace vexa::metrics {

// Statistic name -> value, as the summary, thresholds and the control API read a sink.
using SinkValues = std::map<std::string, double>;

// The running aggregate of one metric over the whole test. Not safe for concurrent use: the owner
// serialises every access, reads included (a percentile read may sort in place).
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void add(const Sample& sample) = 0;
  virtual SinkValues format(base::Duration test_run_duration) = 0;
  virtual bool is_empty() const = 0;
};

// An empty sink of the kind the metric type aggregates with.
std::unique_ptr<Sink> make_sink(MetricType type);

// Sum of all values; the rate is per second of the test run.
class CounterSink final : public Sink {
 public:
  void add(const Sample& sample) override;
  // "count" and "rate".
  SinkValues format(base::Duration test_run_duration) override;
  bool is_empty() const override { return first == SampleTime{}; }
  // Value per second of the run; 0 for a run of no length.
  double rate(base::Duration test_run_duration) const;

  double value = 0;
  // Time of the first sample; the zero time until then.
  SampleTime first{};
};

// Last value, with the smallest and largest seen.
class GaugeSink final : public Sink {
 public:
  void add(const Sample& sample) override;
  // "value".
  SinkValues format(base::Duration test_run_duration) override;
  bool is_empty() const override { return !min_set; }

  double value = 0;
  double max = 0;
  double min = 0;
  bool min_set = false;
};

// A trend's values at one moment, ascending, with its running figures: what a merge produces.
// Read-only, so it can be read without the sink's owner lock.
class TrendSnapshot {
 public:
  TrendSnapshot() = default;

  // As TrendSink::percentile.
  double percentile(double fraction) const;
  double min() const { return m_min; }
  double max() const { return m_max; }
  double count() const { return static_cast<double>(m_count); }
  double avg() const { return m_count == 0 ? 0 : m_sum / static_cast<double>(m_count); }
  double total() const { return m_sum; }

 private:
  friend class TrendSink;
  std::shared_ptr<const std::vector<double>> m_sorted;
  // Set instead of m_sorted once the trend counts its values in buckets.
  std::shared_ptr<const ValueHistogram> m_histogram;
  std::uint64_t m_count = 0;
  double m_min = 0;
  double m_max = 0;
  double m_sum = 0;
};

// Every value up to a limit, for exact statistics and percentiles. Adding appends to chunks, so old
// values never move; a percentile read sorts only the values added since the last read and merges
// them into the sorted store. Past the limit the values move into a ValueHistogram, so that a long
// test's memory stays bounded: count, sum, min, max and average stay exact, and percentiles come
// within 0.1 % of the exact ones.
class TrendSink final : public Sink {
 public:
  // A million values: 8 MB, sorted in well under a second.
  static constexpr std::size_t k_default_exact_value_limit = 1'000'000;

  explicit TrendSink(std::size_t exact_value_limit = k_default_exact_value_limit)
      : m_exact_value_limit(exact_value_limit) {}

  // Sorting and merging the new values, split in three so that the owner can run the expensive
  // middle step without its lock: start (under the lock) copies the new values, run sorts and
  // merges them, finish (under the lock) publishes the result.
  class MergeJob {
   public:
    // Sorts the taken values and merges them with the sorted store of the start; idempotent.
    void run();
    // The trend as it was at the start; valid after run().
    const TrendSnapshot& snapshot() const { return m_snapshot; }

   private:
    friend class TrendSink;
    std::shared_ptr<std::vector<double>> m_base;
    std::shared_ptr<std::vector<double>> m_result;
    std::vector<double> m_new;
    std::uint64_t m_generation = 0;
    std::size_t m_taken = 0;
    TrendSnapshot m_snapshot;
    bool m_done = false;
  };

  void add(const Sample& sample) override { add_value(sample.value); }
  void add_value(double value) {
    if (m_count == 0) {
      m_min = value;
      m_max = value;
    } else {
      if (value > m_max) m_max = value;
      if (value < m_min) m_min = value;
    }
    ++m_count;
    m_sum += value;
    if (m_histogram) {
      writable_histogram().add(value);
      return;
    }
    if (m_pending.empty() || m_pending.back().size() == m_pending.back().capacity()) start_chunk();
    m_pending.back().push_back(value);
    ++m_pending_count;
    if (m_count > m_exact_value_limit) move_to_histogram();
  }
  // "min", "max", "avg", "med", "p(90)", "p(95)".
  SinkValues format(base::Duration test_run_duration) override;
  bool is_empty() const override { return m_count == 0; }

  // The fraction-th percentile (0..1, clamped) by linear interpolation between the closest ranks;
  // 0 when empty. Merges the new values first.
  double percentile(double fraction);
  double min() const { return m_min; }
  double max() const { return m_max; }
  double count() const { return static_cast<double>(m_count); }
  double avg() const { return m_count == 0 ? 0 : m_sum / static_cast<double>(m_count); }
  double total() const { return m_sum; }
  // The values merged by the latest percentile read or merge, ascending; values added since are
  // not in it. Empty once the trend counts its values in buckets.
  const std::vector<double>& values() const;
  // False once the trend has moved past its limit of exact values.
  bool keeps_every_value() const { return !m_histogram; }

  // Copies the values added since the last merge; cheap, as it touches only those.
  MergeJob start_merge() const;
  // Publishes a job's result and forgets the values it took; values added meanwhile stay new. A job
  // overtaken by another merge is dropped: that merge covers what it has not left pending.
  void finish_merge(MergeJob&& job);

 private:
  void start_chunk();
  // Puts every value into a histogram and keeps only that from now on.
  void move_to_histogram();
  // The histogram, copied first when a snapshot or job still reads it.
  ValueHistogram& writable_histogram();
  // Merges the new values now, in place when no job or snapshot shares the sorted store.
  void merge_pending();
  // Forgets the oldest `count` new values, which a merge has taken.
  void forget_pending(std::size_t count);

  // Values not merged yet, oldest first; the first m_pending_offset values of the front chunk are
  // merged already (taken by a job while later ones kept arriving).
  std::vector<std::vector<double>> m_pending;
  std::size_t m_pending_offset = 0;
  std::size_t m_pending_count = 0;
  // Every merged value, ascending. Changed in place only while nothing else shares it; jobs and
  // snapshots read it without the owner's lock.
  std::shared_ptr<std::vector<double>> m_sorted;
  // Counts finished merges, so a job overtaken by another is recognised.
  std::uint64_t m_merge_generation = 0;
  std::size_t m_exact_value_limit;
  std::shared_ptr<ValueHistogram> m_histogram;
  std::uint64_t m_count = 0;
  double m_min = 0;
  double m_max = 0;
  double m_sum = 0;
};

// Share of non-zero values.
class RateSink final : public Sink {
 public:
  void add(const Sample& sample) override;
  // "rate".
  SinkValues format(base::Duration test_run_duration) override;
  bool is_empty() const override { return total == 0; }
  double rate() const { return total == 0 ? 0 : static_cast<double>(trues) / static_cast<double>(total); }

  std::int64_t trues = 0;
  std::int64_t total = 0;
};

}  // namespace vexa::metrics

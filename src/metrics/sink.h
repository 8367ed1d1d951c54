#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/duration.h"
#include "metrics/metric_type.h"
#include "metrics/sample.h"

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

// Every value, for exact statistics and percentiles. Adding only appends; sorting waits for the
// first percentile read after new values.
class TrendSink final : public Sink {
 public:
  void add(const Sample& sample) override { add_value(sample.value); }
  void add_value(double value);
  // "min", "max", "avg", "med", "p(90)", "p(95)".
  SinkValues format(base::Duration test_run_duration) override;
  bool is_empty() const override { return m_count == 0; }

  // The fraction-th percentile (0..1, clamped) by linear interpolation between the closest ranks;
  // 0 when empty.
  double percentile(double fraction);
  double min() const { return m_min; }
  double max() const { return m_max; }
  double count() const { return static_cast<double>(m_count); }
  double avg() const { return m_count == 0 ? 0 : m_sum / static_cast<double>(m_count); }
  double total() const { return m_sum; }
  // The values as added, or ascending after a percentile read.
  const std::vector<double>& values() const { return m_values; }

 private:
  std::vector<double> m_values;
  // values[0, m_sorted_count) is ascending; a read sorts only the newer tail and merges it in.
  std::size_t m_sorted_count = 0;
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

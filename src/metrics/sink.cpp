#include "metrics/sink.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/message_format.h"

namespace vexa::metrics {

std::unique_ptr<Sink> make_sink(MetricType type) {
  switch (type) {
    case MetricType::counter:
      return std::make_unique<CounterSink>();
    case MetricType::gauge:
      return std::make_unique<GaugeSink>();
    case MetricType::trend:
      return std::make_unique<TrendSink>();
    case MetricType::rate:
      return std::make_unique<RateSink>();
  }
  throw std::logic_error(base::format_message("MetricType %q is not supported", to_string(type)));
}

void CounterSink::add(const Sample& sample) {
  value += sample.value;
  if (first == SampleTime{}) first = sample.time;
}

double CounterSink::rate(base::Duration test_run_duration) const {
  if (test_run_duration.count() == 0) return 0;
  return value / std::chrono::duration<double>(test_run_duration).count();
}

SinkValues CounterSink::format(base::Duration test_run_duration) {
  return {{"count", value}, {"rate", rate(test_run_duration)}};
}

void GaugeSink::add(const Sample& sample) {
  value = sample.value;
  if (!min_set || sample.value > max) max = sample.value;
  if (!min_set || sample.value < min) min = sample.value;
  min_set = true;
}

SinkValues GaugeSink::format(base::Duration) { return {{"value", value}}; }

void TrendSink::add_value(double value) {
  if (m_count == 0) {
    m_min = value;
    m_max = value;
  } else {
    if (value > m_max) m_max = value;
    if (value < m_min) m_min = value;
  }
  m_values.push_back(value);
  ++m_count;
  m_sum += value;
}

double TrendSink::percentile(double fraction) {
  if (m_count == 0) return 0;
  if (m_count == 1) return m_values.front();
  if (m_sorted_count != m_values.size()) {
    // NaN sorts last and as one value, which keeps the ordering strict-weak; a bare < would make the
    // sort's behaviour undefined.
    const auto ascending = [](double left, double right) {
      return left < right || (!std::isnan(left) && std::isnan(right));
    };
    const auto tail = m_values.begin() + static_cast<std::ptrdiff_t>(m_sorted_count);
    std::sort(tail, m_values.end(), ascending);
    std::inplace_merge(m_values.begin(), tail, m_values.end(), ascending);
    m_sorted_count = m_values.size();
  }
  fraction = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  const double position = static_cast<double>(m_count - 1) * fraction;
  const auto lower = static_cast<std::size_t>(std::floor(position));
  const auto upper = static_cast<std::size_t>(std::ceil(position));
  return m_values[lower] + (position - static_cast<double>(lower)) * (m_values[upper] - m_values[lower]);
}

SinkValues TrendSink::format(base::Duration) {
  return {
      {"min", min()},           {"max", max()},           {"avg", avg()},
      {"med", percentile(0.5)}, {"p(90)", percentile(0.9)}, {"p(95)", percentile(0.95)},
  };
}

void RateSink::add(const Sample& sample) {
  ++total;
  if (sample.value != 0) ++trues;
}

SinkValues RateSink::format(base::Duration) { return {{"rate", rate()}}; }

}  // namespace vexa::metrics

#include "metrics/sink.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>

#include "base/message_format.h"

namespace vexa::metrics {

std::unique_ptr<Sink> make_sink(MetricType type) {
  switch (type) {
    case MetricType::counter: return std::make_unique<CounterSink>();
    case MetricType::gauge: return std::make_unique<GaugeSink>();
    case MetricType::trend: return std::make_unique<TrendSink>();
    case MetricType::rate: return std::make_unique<RateSink>();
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

namespace {

// Chunks start small, so that the many trends of rarely used submetrics stay cheap, and double up
// to a size whose allocation is rare next to the appends it serves.
constexpr std::size_t k_first_chunk_values = 256;
constexpr std::size_t k_largest_chunk_values = 64 * 1024;

// NaN sorts last and as one value, which keeps the ordering strict-weak; a bare < would make the
// sort's behaviour undefined. A function object, so the sorts inline it.
constexpr auto ascending = [](double left, double right) {
  return left < right || (!std::isnan(left) && std::isnan(right));
};

double percentile_of_sorted(const std::vector<double>* sorted, double fraction) {
  if (sorted == nullptr || sorted->empty()) return 0;
  const std::vector<double>& values = *sorted;
  if (values.size() == 1) return values.front();
  fraction = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  const double position = static_cast<double>(values.size() - 1) * fraction;
  const auto lower = static_cast<std::size_t>(std::floor(position));
  const auto upper = static_cast<std::size_t>(std::ceil(position));
  return values[lower] + (position - static_cast<double>(lower)) * (values[upper] - values[lower]);
}

const std::vector<double> k_no_values;

}  // namespace

double TrendSnapshot::percentile(double fraction) const {
  if (m_histogram) return m_histogram->percentile(fraction);
  return percentile_of_sorted(m_sorted.get(), fraction);
}

void TrendSink::start_chunk() {
  const std::size_t capacity =
      m_pending.empty() ? k_first_chunk_values : std::min(m_pending.back().capacity() * 2, k_largest_chunk_values);
  m_pending.emplace_back().reserve(capacity);
}

const std::vector<double>& TrendSink::values() const { return m_sorted ? *m_sorted : k_no_values; }

void TrendSink::move_to_histogram() {
  auto histogram = std::make_shared<ValueHistogram>();
  if (m_sorted) {
    for (double value : *m_sorted) histogram->add(value);
  }
  for (std::size_t index = 0; index < m_pending.size(); ++index) {
    const auto& chunk = m_pending[index];
    for (std::size_t at = index == 0 ? m_pending_offset : 0; at < chunk.size(); ++at) histogram->add(chunk[at]);
  }
  m_histogram = std::move(histogram);
  m_sorted.reset();
  m_pending = {};
  m_pending_offset = 0;
  m_pending_count = 0;
  // A job started before now took values that the histogram holds already.
  ++m_merge_generation;
}

ValueHistogram& TrendSink::writable_histogram() {
  if (m_histogram.use_count() != 1) m_histogram = std::make_shared<ValueHistogram>(*m_histogram);
  return *m_histogram;
}

TrendSink::MergeJob TrendSink::start_merge() const {
  MergeJob job;
  job.m_generation = m_merge_generation;
  job.m_snapshot.m_count = m_count;
  job.m_snapshot.m_min = m_min;
  job.m_snapshot.m_max = m_max;
  job.m_snapshot.m_sum = m_sum;
  if (m_histogram) {
    // Nothing to sort: the snapshot shares the histogram, which the next add copies first.
    job.m_done = true;
    job.m_snapshot.m_histogram = m_histogram;
    return job;
  }
  job.m_base = m_sorted;
  job.m_taken = m_pending_count;
  job.m_new.reserve(m_pending_count);
  for (std::size_t index = 0; index < m_pending.size(); ++index) {
    const auto& chunk = m_pending[index];
    const auto skip = static_cast<std::ptrdiff_t>(index == 0 ? m_pending_offset : 0);
    job.m_new.insert(job.m_new.end(), chunk.begin() + skip, chunk.end());
  }
  return job;
}

void TrendSink::MergeJob::run() {
  if (m_done) return;
  m_done = true;
  std::sort(m_new.begin(), m_new.end(), ascending);
  if (!m_base || m_base->empty()) {
    m_result = std::make_shared<std::vector<double>>(std::move(m_new));
  } else if (m_new.empty()) {
    m_result = m_base;
  } else {
    // A fresh store: the current one may be read under the owner's lock meanwhile.
    m_result = std::make_shared<std::vector<double>>();
    m_result->reserve(m_base->size() + m_new.size());
    std::merge(m_base->begin(), m_base->end(), m_new.begin(), m_new.end(), std::back_inserter(*m_result), ascending);
  }
  m_snapshot.m_sorted = m_result;
  m_new = {};
  m_base.reset();
}

void TrendSink::finish_merge(MergeJob&& job) {
  if (job.m_generation != m_merge_generation || m_histogram) return;
  job.run();
  m_sorted = std::move(job.m_result);
  ++m_merge_generation;
  forget_pending(job.m_taken);
}

void TrendSink::forget_pending(std::size_t count) {
  m_pending_count -= count;
  while (count > 0) {
    const std::size_t left_in_front = m_pending.front().size() - m_pending_offset;
    if (count < left_in_front) {
      m_pending_offset += count;
      return;
    }
    count -= left_in_front;
    m_pending_offset = 0;
    // The last chunk stays while it has room, so the next value does not allocate.
    if (m_pending.size() == 1 && m_pending.front().size() < m_pending.front().capacity()) {
      m_pending_offset = m_pending.front().size();
      return;
    }
    m_pending.erase(m_pending.begin());
  }
}

void TrendSink::merge_pending() {
  if (!m_sorted || m_sorted.use_count() != 1) {
    finish_merge(start_merge());
    return;
  }
  // Nobody else holds the store, so the new values can be sorted at its end and merged in place,
  // which moves only the values they displace.
  std::vector<double>& sorted = *m_sorted;
  const auto old_size = static_cast<std::ptrdiff_t>(sorted.size());
  for (std::size_t index = 0; index < m_pending.size(); ++index) {
    const auto& chunk = m_pending[index];
    sorted.insert(sorted.end(), chunk.begin() + static_cast<std::ptrdiff_t>(index == 0 ? m_pending_offset : 0),
                  chunk.end());
  }
  std::sort(sorted.begin() + old_size, sorted.end(), ascending);
  std::inplace_merge(sorted.begin(), sorted.begin() + old_size, sorted.end(), ascending);
  ++m_merge_generation;
  forget_pending(m_pending_count);
}

double TrendSink::percentile(double fraction) {
  if (m_histogram) return m_histogram->percentile(fraction);
  if (m_pending_count != 0) merge_pending();
  return percentile_of_sorted(m_sorted.get(), fraction);
}

SinkValues TrendSink::format(base::Duration) {
  return {
      {"min", min()},
      {"max", max()},
      {"avg", avg()},
      {"med", percentile(0.5)},
      {"p(90)", percentile(0.9)},
      {"p(95)", percentile(0.95)},
  };
}

void RateSink::add(const Sample& sample) {
  ++total;
  if (sample.value != 0) ++trues;
}

SinkValues RateSink::format(base::Duration) { return {{"rate", rate()}}; }

}  // namespace vexa::metrics

/*
 * Estimates percentiles of a stream of doubles from counts alone. add files each value under a
 * bucket key by sign, with zeros and NaNs counted apart; percentile picks the ranks around the
 * wanted position, and value_at_rank walks the counts in ascending order to find them. Each value
 * raises m_count and exactly one other count, which the rank arithmetic relies on.
 */
#include "metrics/value_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace vexa::metrics {

namespace {

// A double's bits above these are its exponent and the top 9 bits of its mantissa: within one
// exponent the mantissa is linear, so the buckets split each power of two evenly.
constexpr int k_dropped_bits = 52 - 9;

// The sign bit of a magnitude is 0, so the key fits in 20 bits and never falls as the magnitude
// grows. 1.0 gives 1023 * 512 = 523776.
std::uint32_t key_of(double magnitude) {
  return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(magnitude) >> k_dropped_bits);
}

double midpoint_of(std::uint32_t key) {
  const auto low_bits = static_cast<std::uint64_t>(key) << k_dropped_bits;
  const double low = std::bit_cast<double>(low_bits);
  // Setting a mantissa bit on infinity would turn it into NaN.
  if (std::isinf(low)) return low;
  return std::bit_cast<double>(low_bits | (std::uint64_t{1} << (k_dropped_bits - 1)));
}

}  // namespace

void ValueHistogram::Buckets::add(std::uint32_t key) {
  if (counts.empty()) {
    first_key = key;
    counts.push_back(1);
    return;
  }
  // Testing this case first keeps the unsigned subtraction in the next one from wrapping.
  if (key < first_key) {
    counts.insert(counts.begin(), first_key - key, 0);
    first_key = key;
  } else if (key - first_key >= counts.size()) {
    counts.resize(key - first_key + 1, 0);
  }
  ++counts[key - first_key];
}

void ValueHistogram::add(double value) {
  ++m_count;
  // Without this early return a NaN would fail both comparisons below and be counted as negative.
  if (std::isnan(value)) {
    ++m_nans;
    return;
  }
  if (!m_has_extremes) {
    m_lowest = value;
    m_highest = value;
    m_has_extremes = true;
  } else {
    m_lowest = std::min(m_lowest, value);
    m_highest = std::max(m_highest, value);
  }
  if (value == 0) {
    ++m_zeros;
  } else if (value > 0) {
    m_positive.add(key_of(value));
  } else {
    m_negative.add(key_of(-value));
  }
}

double ValueHistogram::value_at_rank(std::uint64_t rank) const {
  const std::uint64_t ordered = m_count - m_nans;
  if (rank >= ordered) return std::numeric_limits<double>::quiet_NaN();
  // The extremes are known exactly.
  if (rank == 0) return m_lowest;
  if (rank == ordered - 1) return m_highest;
  // Three values of 1.0 share a bucket with midpoint 1.0009765625; clamping brings the middle rank
  // back to 1.0.
  const auto clamped = [this](double value) { return std::clamp(value, m_lowest, m_highest); };
  // Negative values ascend as their magnitudes descend.
  for (std::size_t index = m_negative.counts.size(); index-- > 0;) {
    const std::uint64_t here = m_negative.counts[index];
    if (rank < here) return clamped(-midpoint_of(m_negative.first_key + static_cast<std::uint32_t>(index)));
    rank -= here;
  }
  if (rank < m_zeros) return 0;
  rank -= m_zeros;
  for (std::size_t index = 0; index < m_positive.counts.size(); ++index) {
    const std::uint64_t here = m_positive.counts[index];
    if (rank < here) return clamped(midpoint_of(m_positive.first_key + static_cast<std::uint32_t>(index)));
    rank -= here;
  }
  return m_highest;
}

double ValueHistogram::percentile(double fraction) const {
  if (m_count == 0) return 0;
  if (m_count == 1) return value_at_rank(0);
  // std::clamp would let NaN through, and converting that to an integer rank is undefined.
  fraction = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  // With 5 values and fraction 0.9 the position is 3.6, so the result lies 0.6 of the way from
  // rank 3 to rank 4.
  const double position = static_cast<double>(m_count - 1) * fraction;
  const auto lower = static_cast<std::uint64_t>(std::floor(position));
  const auto upper = static_cast<std::uint64_t>(std::ceil(position));
  const double low = value_at_rank(lower);
  if (upper == lower) return low;
  const double high = value_at_rank(upper);
  return low + (position - static_cast<double>(lower)) * (high - low);
}

}  // namespace vexa::metrics

#pragma once

#include <cstdint>
#include <vector>

namespace vexa::metrics {

// Counts values in buckets of a fixed relative width, so that its memory depends on the range of
// the values and not on how many there are. Every power of two is split into 512 equal buckets:
// the midpoint of a bucket is within 2^-10 (under 0.1 %) of every value in it. Zeros, NaNs and
// infinities are kept exactly; NaN sorts after every other value.
class ValueHistogram {
 public:
  void add(double value);
  std::uint64_t count() const { return m_count; }
  // The fraction-th percentile (0..1, clamped) by linear interpolation between the closest ranks,
  // as over the sorted values; each rank's value is its bucket's midpoint, clamped to the lowest
  // and highest value added, so 0 and 1 give those exactly. 0 when empty.
  double percentile(double fraction) const;

 private:
  // The buckets of values of one sign by magnitude: counts[key - first_key], keys ascending.
  struct Buckets {
    std::vector<std::uint64_t> counts;
    std::uint32_t first_key = 0;
    void add(std::uint32_t key);
  };
  // The rank-th value, counting from 0 in ascending order.
  double value_at_rank(std::uint64_t rank) const;

  Buckets m_negative;
  Buckets m_positive;
  std::uint64_t m_zeros = 0;
  std::uint64_t m_nans = 0;
  std::uint64_t m_count = 0;
  // The extremes of the non-NaN values added.
  double m_lowest = 0;
  double m_highest = 0;
  bool m_has_extremes = false;
};

}  // namespace vexa::metrics

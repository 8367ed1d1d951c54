#pragma once

#include <cstdint>
#include <vector>

#include "scenarios/execution_tuple.h"

namespace vexa::scenarios {

// A cursor over one segment's share of a global 1-based index stream (VU numbers, iteration
// numbers). Not thread-safe: its owner guards it.
class SegmentedIndex {
 public:
  // How many of the segment's members have been passed, and the global number of the last one.
  struct Position {
    std::int64_t scaled = 0;
    std::int64_t unscaled = 0;
    bool operator==(const Position&) const = default;
  };

  explicit SegmentedIndex(StripedOffsets striped);
  explicit SegmentedIndex(const ExecutionTuple& tuple) : SegmentedIndex(tuple.striped_offsets()) {}

  // Steps to the segment's next member.
  Position next();
  // Steps back to the previous member.
  Position prev();
  // Positions the cursor on the members whose global number is at most value.
  Position go_to(std::int64_t value);

  Position position() const { return {m_scaled, m_unscaled}; }

 private:
  std::int64_t offset_at(std::int64_t index) const;

  std::int64_t m_start;
  std::int64_t m_lcd;
  std::vector<std::int64_t> m_offsets;
  std::int64_t m_scaled = 0;
  std::int64_t m_unscaled = 0;
};

}  // namespace vexa::scenarios

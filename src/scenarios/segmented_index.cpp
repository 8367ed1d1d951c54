/*
 * Walks the members of a striped segment, tracking how many were passed (scaled) and the global
 * number of the current one (unscaled). Numbers count from 1, and zero in both means before the
 * first member. The offsets are the gaps between neighbouring members and repeat every m_lcd
 * numbers.
 */
#include "scenarios/segmented_index.h"

#include <stdexcept>

namespace vexa::scenarios {

SegmentedIndex::SegmentedIndex(StripedOffsets striped)
    : m_start(striped.start), m_lcd(striped.lcd), m_offsets(std::move(striped.offsets)) {
  if (m_offsets.empty() || m_lcd <= 0) throw std::logic_error("a segmented index needs striping offsets");
}

std::int64_t SegmentedIndex::offset_at(std::int64_t index) const {
  const auto count = static_cast<std::int64_t>(m_offsets.size());
  // The remainder of a negative index would be negative; wrap it into the list.
  return m_offsets[static_cast<std::size_t>(((index % count) + count) % count)];
}

SegmentedIndex::Position SegmentedIndex::next() {
  if (m_scaled == 0) {
    m_unscaled = m_start + 1;
  } else {
    m_unscaled += offset_at(m_scaled - 1);
  }
  ++m_scaled;
  return position();
}

SegmentedIndex::Position SegmentedIndex::prev() {
  // Before the first member there is nothing to step back over.
  if (m_scaled == 0) return position();
  if (m_scaled == 1) {
    m_unscaled -= m_start + 1;
  } else {
    // Takes back the gap that next() added to reach this member, hence one index lower than there.
    m_unscaled -= offset_at(m_scaled - 2);
  }
  --m_scaled;
  return position();
}

// Finds the last member not above value. With start 1, lcd 3 and offsets {3}, the members are 2,
// 5, 8; go_to(5) skips one cycle, takes one more step and ends at scaled 2, unscaled 5.
SegmentedIndex::Position SegmentedIndex::go_to(std::int64_t value) {
  const std::int64_t cycles = value / m_lcd;
  const std::int64_t remainder = value % m_lcd;
  m_scaled = cycles * static_cast<std::int64_t>(m_offsets.size());
  m_unscaled = m_start + m_lcd * cycles + 1;
  std::int64_t cycle_position = m_start;
  std::int64_t last_offset = m_offsets.back();
  for (std::size_t index = 0; index < m_offsets.size() && cycle_position < remainder; ++index) {
    ++m_scaled;
    last_offset = m_offsets[index];
    cycle_position += last_offset;
    m_unscaled += last_offset;
  }
  // The sum runs one gap ahead, so the last gap is taken off again.
  m_unscaled -= last_offset;
  if (m_scaled == 0) m_unscaled = 0;
  return position();
}

}  // namespace vexa::scenarios

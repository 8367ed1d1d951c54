#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "scenarios/execution_segment.h"

namespace vexa::scenarios {

// An ordered list of segments, each starting where the previous one ends. It is full when it is
// non-empty, starts at 0 and ends at 1. An empty sequence stands for "none given".
class ExecutionSegmentSequence {
 public:
  ExecutionSegmentSequence() = default;

  const std::vector<ExecutionSegment>& segments() const { return m_segments; }
  std::size_t size() const { return m_segments.size(); }
  bool empty() const { return m_segments.empty(); }
  const ExecutionSegment& operator[](std::size_t index) const { return m_segments[index]; }

  // The points joined with ",": "0,1/3,2/3,1"; "" when empty.
  std::string to_string() const;
  bool is_full() const;
  // The least common multiple of the denominators of the segment lengths (1 when empty).
  mpz_class lcd() const;
  // The index of a segment of this sequence; an absent segment is 0:1.
  base::Result<std::int64_t> find_segment_position(const std::optional<ExecutionSegment>& segment) const;

  bool operator==(const ExecutionSegmentSequence&) const = default;

 private:
  friend base::Result<ExecutionSegmentSequence> new_execution_segment_sequence(std::vector<ExecutionSegment>);
  explicit ExecutionSegmentSequence(std::vector<ExecutionSegment> segments) : m_segments(std::move(segments)) {}

  std::vector<ExecutionSegment> m_segments;
};

// Checks that the segments are contiguous.
base::Result<ExecutionSegmentSequence> new_execution_segment_sequence(std::vector<ExecutionSegment> segments);

// Reads "0,1/3,2/3,1" (points as percentages, decimals or fractions); "" is the empty sequence.
base::Result<ExecutionSegmentSequence> parse_execution_segment_sequence(std::string_view text);

// A full sequence built from the given one: [0:1] or [fallback] when it is empty, then padded with
// a segment from 0 and one up to 1 where it does not reach them.
ExecutionSegmentSequence filled_execution_segment_sequence(const ExecutionSegmentSequence& sequence,
                                                           const std::optional<ExecutionSegment>& fallback);

// JSON carries the text form; null reads as the empty sequence.
nlohmann::json execution_segment_sequence_to_json(const ExecutionSegmentSequence& sequence);
base::Result<ExecutionSegmentSequence> execution_segment_sequence_from_json(const nlohmann::json& value);

}  // namespace vexa::scenarios

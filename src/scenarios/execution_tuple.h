#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "scenarios/execution_segment.h"
#include "scenarios/execution_segment_sequence.h"

namespace vexa::scenarios {

// A full sequence with its striping tables: every cycle of lcd consecutive global positions is
// dealt out among the segments, each owning length * lcd of them, evenly interleaved.
class ExecutionSegmentSequenceWrapper {
 public:
  // A sequence that is not full is a programming fault (std::logic_error). One too finely divided
  // for its tables to be built fails.
  static base::Result<std::shared_ptr<const ExecutionSegmentSequenceWrapper>> create(ExecutionSegmentSequence sequence);

  const ExecutionSegmentSequence& sequence() const { return m_sequence; }
  std::int64_t lcd() const { return m_lcd; }
  // Per segment: its first position in a cycle, the gaps between its positions, and the distance
  // from its last position to its first one in the next cycle.
  const std::vector<std::vector<std::int64_t>>& offsets() const { return m_offsets; }
  // The striped share of value that the segment at index owns.
  std::int64_t scale_int64(std::size_t index, std::int64_t value) const;
  std::string to_string() const { return m_sequence.to_string(); }

 private:
  ExecutionSegmentSequenceWrapper(ExecutionSegmentSequence sequence, std::int64_t lcd);

  ExecutionSegmentSequence m_sequence;
  std::int64_t m_lcd;
  std::vector<std::vector<std::int64_t>> m_offsets;
};

// What a SegmentedIndex is made from: the segment's first position, its gaps, and the cycle length.
struct StripedOffsets {
  std::int64_t start = 0;
  std::vector<std::int64_t> offsets;
  std::int64_t lcd = 1;
};

// This instance's segment within the full sequence it belongs to. Immutable and cheap to copy.
class ExecutionTuple {
 public:
  // The whole test: segment 0:1 in the sequence 0,1.
  ExecutionTuple();

  const ExecutionSegmentSequenceWrapper& sequence() const { return *m_sequence; }
  const ExecutionSegment& segment() const { return m_segment; }
  std::int64_t segment_index() const { return m_segment_index; }

  // This segment's striped share of value; the shares of all segments add up to value.
  std::int64_t scale_int64(std::int64_t value) const;
  StripedOffsets striped_offsets() const;
  // A tuple in a sequence re-cut in proportion to how value is actually shared out.
  base::Result<ExecutionTuple> new_tuple_from_value(std::int64_t value) const;
  // "segment in sequence", such as "1/3:2/3 in 0,1/3,2/3,1".
  std::string to_string() const;

 private:
  friend base::Result<ExecutionTuple> new_execution_tuple(const std::optional<ExecutionSegment>&,
                                                          const ExecutionSegmentSequence&);
  ExecutionTuple(std::shared_ptr<const ExecutionSegmentSequenceWrapper> sequence, ExecutionSegment segment,
                 std::int64_t segment_index);

  std::shared_ptr<const ExecutionSegmentSequenceWrapper> m_sequence;
  ExecutionSegment m_segment;
  std::int64_t m_segment_index = 0;
};

// The tuple for the options' segment and sequence (either may be absent or empty).
base::Result<ExecutionTuple> new_execution_tuple(const std::optional<ExecutionSegment>& segment,
                                                 const ExecutionSegmentSequence& sequence);

}  // namespace vexa::scenarios

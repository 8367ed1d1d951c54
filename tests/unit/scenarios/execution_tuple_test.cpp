#include "scenarios/execution_tuple.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "scenarios/segmented_index.h"

namespace vexa::scenarios {
namespace {

ExecutionTuple tuple_for(const std::string& segment, const std::string& sequence) {
  base::Result<ExecutionTuple> tuple =
      new_execution_tuple(parse_execution_segment(segment).value(), parse_execution_segment_sequence(sequence).value());
  if (!tuple) throw std::runtime_error(tuple.error().message());
  return *tuple;
}

using Offsets = std::vector<std::vector<std::int64_t>>;

// The striping lists deal each position of a cycle to exactly one segment, largest shares first.
TEST(ExecutionTupleTest, BuildsStripingOffsets) {
  struct Case {
    std::string sequence;
    std::int64_t lcd;
    Offsets offsets;
  };
  const std::vector<Case> cases = {
      {"0,1/4,1/2,1", 4, {{1, 4}, {3, 4}, {0, 2, 2}}},
      {"0,1/3,2/3,1", 3, {{0, 3}, {1, 3}, {2, 3}}},
      {"0,1", 1, {{0, 1}}},
      {"0,1/2,1", 2, {{0, 2}, {1, 2}}},
      {"0,1/5,1", 5, {{1, 5}, {0, 2, 1, 1, 1}}},
  };
  for (const Case& test : cases) {
    auto wrapper = ExecutionSegmentSequenceWrapper::create(*parse_execution_segment_sequence(test.sequence));
    ASSERT_TRUE(wrapper.has_value()) << test.sequence;
    EXPECT_EQ((*wrapper)->lcd(), test.lcd) << test.sequence;
    EXPECT_EQ((*wrapper)->offsets(), test.offsets) << test.sequence;
  }
}

// The striped shares of every segment add up to the value, for any full sequence and value.
TEST(ExecutionTupleTest, StripedSharesAddUpToTheValue) {
  EXPECT_EQ(tuple_for("0:1/4", "0,1/4,1/2,1").scale_int64(10), 3);
  EXPECT_EQ(tuple_for("1/4:1/2", "0,1/4,1/2,1").scale_int64(10), 2);
  EXPECT_EQ(tuple_for("1/2:1", "0,1/4,1/2,1").scale_int64(10), 5);
  EXPECT_EQ(tuple_for("0:1/3", "0,1/3,2/3,1").scale_int64(10), 4);
  EXPECT_EQ(tuple_for("1/3:2/3", "0,1/3,2/3,1").scale_int64(10), 3);
  EXPECT_EQ(tuple_for("2/3:1", "0,1/3,2/3,1").scale_int64(10), 3);

  for (const std::string sequence_text : {"0,1/4,1/2,1", "0,1/3,2/3,1", "0,0.1,0.35,0.6,1", "0,1/7,3/5,1", "0,1"}) {
    const ExecutionSegmentSequence sequence = *parse_execution_segment_sequence(sequence_text);
    for (std::int64_t value = 0; value <= 120; ++value) {
      std::int64_t sum = 0;
      for (const ExecutionSegment& segment : sequence.segments()) {
        sum += new_execution_tuple(segment, sequence)->scale_int64(value);
      }
      EXPECT_EQ(sum, value) << sequence_text << " value " << value;
    }
  }
}

// Without a sequence the segment alone is the whole test and values pass through unchanged.
TEST(ExecutionTupleTest, WholeTestKeepsValues) {
  const ExecutionTuple whole;
  EXPECT_EQ(whole.scale_int64(17), 17);
  EXPECT_EQ(whole.to_string(), "0:1 in 0,1");
  base::Result<ExecutionTuple> absent = new_execution_tuple(std::nullopt, ExecutionSegmentSequence());
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(absent->scale_int64(17), 17);
  // A lone segment is padded into a sequence of its own.
  const ExecutionTuple half = *new_execution_tuple(*parse_execution_segment("1/2:1"), ExecutionSegmentSequence());
  EXPECT_EQ(half.to_string(), "1/2:1 in 0,1/2,1");
  EXPECT_EQ(half.segment_index(), 1);
}

// A segment that is not part of the given sequence, or a sequence cut too finely, is refused.
TEST(ExecutionTupleTest, RefusesSegmentsOutsideTheSequenceAndTooFineCuts) {
  base::Result<ExecutionTuple> outside =
      new_execution_tuple(*parse_execution_segment("0:1/2"), *parse_execution_segment_sequence("0,1/3,2/3,1"));
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().message(), "couldn't find segment 0:1/2 in sequence 0,1/3,2/3,1");

  base::Result<ExecutionTuple> fine =
      new_execution_tuple(*parse_execution_segment("0:0.000000000001"), ExecutionSegmentSequence());
  ASSERT_FALSE(fine.has_value());
  EXPECT_NE(fine.error().message().find("divided too finely"), std::string::npos) << fine.error().message();

  EXPECT_THROW((void)ExecutionSegmentSequenceWrapper::create(*parse_execution_segment_sequence("0,1/2")),
               std::logic_error);
}

// Re-cutting shares a value as it is actually dealt out; a multiple of the cycle keeps the sequence.
TEST(ExecutionTupleTest, RecutsTheSequenceForAValue) {
  const ExecutionTuple first = tuple_for("0:1/3", "0,1/3,2/3,1");
  const ExecutionTuple last = tuple_for("2/3:1", "0,1/3,2/3,1");
  for (const std::int64_t value : {3, 6}) {
    base::Result<ExecutionTuple> same = last.new_tuple_from_value(value);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(&same->sequence(), &last.sequence());
    EXPECT_EQ(same->segment_index(), 2);
  }

  base::Result<ExecutionTuple> recut = last.new_tuple_from_value(4);
  ASSERT_TRUE(recut.has_value());
  EXPECT_EQ(recut->to_string(), "3/4:1 in 0,1/2,3/4,1");
  EXPECT_EQ(recut->segment_index(), 2);
  EXPECT_EQ(first.new_tuple_from_value(4)->to_string(), "0:1/2 in 0,1/2,3/4,1");

  EXPECT_EQ(last.new_tuple_from_value(2).error().message(), "segment 2 (2/3:1) isn't present in the new sequence");
  EXPECT_EQ(first.new_tuple_from_value(0).error().message(), "cannot generate new sequence for value 0");
}

// The cursor walks the second third's members 2, 5, 8, ... and jumps to any global number.
TEST(SegmentedIndexTest, WalksAndJumpsOverOneSegmentsMembers) {
  SegmentedIndex index(tuple_for("1/3:2/3", "0,1/3,2/3,1"));
  EXPECT_EQ(index.next(), (SegmentedIndex::Position{1, 2}));
  EXPECT_EQ(index.next(), (SegmentedIndex::Position{2, 5}));
  EXPECT_EQ(index.next(), (SegmentedIndex::Position{3, 8}));
  EXPECT_EQ(index.prev(), (SegmentedIndex::Position{2, 5}));
  EXPECT_EQ(index.prev(), (SegmentedIndex::Position{1, 2}));
  EXPECT_EQ(index.prev(), (SegmentedIndex::Position{0, 0}));

  EXPECT_EQ(index.go_to(4), (SegmentedIndex::Position{1, 2}));
  EXPECT_EQ(index.go_to(5), (SegmentedIndex::Position{2, 5}));
  EXPECT_EQ(index.go_to(1), (SegmentedIndex::Position{0, 0}));
  EXPECT_EQ(index.go_to(0), (SegmentedIndex::Position{0, 0}));
}

// Jumping to any number agrees with stepping there one member at a time, for uneven segments too.
TEST(SegmentedIndexTest, GoToAgreesWithStepping) {
  for (const auto& [segment, sequence] : std::vector<std::pair<std::string, std::string>>{
           {"1/2:1", "0,1/4,1/2,1"}, {"0:1/4", "0,1/4,1/2,1"}, {"1/5:1", "0,1/5,1"}, {"0:1", "0,1"}}) {
    const ExecutionTuple tuple = tuple_for(segment, sequence);
    SegmentedIndex stepper(tuple);
    SegmentedIndex jumper(tuple);
    SegmentedIndex::Position expected{0, 0};
    SegmentedIndex::Position upcoming = stepper.next();
    for (std::int64_t value = 0; value <= 40; ++value) {
      while (upcoming.unscaled <= value) {
        expected = upcoming;
        upcoming = stepper.next();
      }
      EXPECT_EQ(jumper.go_to(value), expected) << segment << " in " << sequence << " at " << value;
    }
  }
}

}  // namespace
}  // namespace vexa::scenarios

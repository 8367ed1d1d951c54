/*
 * Checks how one slice of a test run, written as text such as 1/4:3/4, is parsed, compared,
 * scaled, split and stored as JSON, and how adjoining slices form a sequence. The first group of
 * tests works on single segments, and the second builds sequences from them to check ordering,
 * denominators, lookup and padding. Expected results are mostly exact text, so a fraction that is
 * not reduced or a reworded message fails here. Later tests unwrap parse results directly, so a
 * parsing fault can show up in them as well.
 */
#include "scenarios/execution_segment.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "scenarios/execution_segment_sequence.h"

namespace vexa::scenarios {
namespace {

struct TextCase {
  std::string text;
  std::string expected;
};

// Every accepted way of writing a segment prints back in lowest terms as from:to.
TEST(ExecutionSegmentTest, ParsesPercentagesDecimalsAndFractions) {
  // A value without a colon is the end of a segment that starts at 0, so 50% becomes 0:1/2.
  // Decimals turn into exact fractions before reducing: 0.2 is 2/10, printed as 1/5, and 2/4
  // prints as 1/2.
  const std::vector<TextCase> cases = {
      {"", "0:1"},
      {"1/3:2/3", "1/3:2/3"},
      {"0.5", "0:1/2"},
      {"50%", "0:1/2"},
      {"1/2", "0:1/2"},
      {"0:1/2", "0:1/2"},
      {"1/4:3/4", "1/4:3/4"},
      {"0.2:2/3", "1/5:2/3"},
      {"10%:+20%", "1/10:1/5"},
      {".25:2/4", "1/4:1/2"},
      {"1", "0:1"},
  };
  for (const TextCase& test : cases) {
    base::Result<ExecutionSegment> segment = parse_execution_segment(test.text);
    // The streamed text is evaluated only on failure, so the error is not read from a result that
    // holds a segment.
    ASSERT_TRUE(segment.has_value()) << test.text << ": " << segment.error().message();
    EXPECT_EQ(segment->to_string(), test.expected) << test.text;
  }
  EXPECT_EQ(*parse_execution_segment("50%"), *parse_execution_segment("0:1/2"));
}

// Bad bounds are refused with the message for the first rule they break.
TEST(ExecutionSegmentTest, RefusesBadTextWithItsMessage) {
  // Messages round bounds to two decimals while the check uses the exact value, so 1.005 is
  // refused and shown as 1.01. A lone -1% is an end with start 0, so it breaks the ordering rule
  // and not the one about negative starts. Wholly empty text is accepted, but an empty part after
  // the colon is not.
  const std::vector<TextCase> cases = {
      {"1:0.5", "segment start(1.00) must be less than its end(0.50)"},
      {"0:1.5", "segment end value can't be more than 1 but was 1.50"},
      {"-1%:50%", "segment start value must be at least 0 but was -0.01"},
      {"-1%", "segment start(0.00) must be less than its end(-0.01)"},
      {"1/3:1/3", "segment start(0.33) must be less than its end(0.33)"},
      {"2/3:1.005", "segment end value can't be more than 1 but was 1.01"},
      {"5.5%", "'5.5%' is not a valid percentage"},
      {"%", "'%' is not a valid percentage"},
      {"+-5%", "'+-5%' is not a valid percentage"},
      {"abc", "'abc' is not a valid percentage, decimal, fraction or interval value"},
      {"1/0", "'1/0' is not a valid percentage, decimal, fraction or interval value"},
      {"0:", "'' is not a valid percentage, decimal, fraction or interval value"},
      {" 0.5", "' 0.5' is not a valid percentage, decimal, fraction or interval value"},
      {"1/-2", "'1/-2' is not a valid percentage, decimal, fraction or interval value"},
  };
  for (const TextCase& test : cases) {
    base::Result<ExecutionSegment> segment = parse_execution_segment(test.text);
    ASSERT_FALSE(segment.has_value()) << test.text;
    EXPECT_EQ(segment.error().message(), test.expected) << test.text;
  }
}

// The plain share rounds both bounds, so neighbouring segments split a value without loss.
TEST(ExecutionSegmentTest, ScalesSubSegmentsAndSplits) {
  const ExecutionSegment first = *parse_execution_segment("0:1/2");
  const ExecutionSegment second = *parse_execution_segment("1/2:1");
  // The bounds 0, 1.5 and 3 round to 0, 2 and 3, which gives shares of 2 and 1. Rounding each
  // length of 1.5 on its own would hand out 4 instead of 3.
  EXPECT_EQ(first.scale(3), 2);
  EXPECT_EQ(second.scale(3), 1);
  EXPECT_EQ(ExecutionSegment().scale(7), 7);
  // The rational form does no rounding and keeps the exact 3/2.
  EXPECT_EQ(first.scale_rational(mpq_class(3)), mpq_class(3, 2));
  EXPECT_DOUBLE_EQ(first.float_length(), 0.5);

  // The argument is read relative to the receiver: 0:1/2 of a segment that starts at 1/2 with
  // length 1/2 ends at 1/2 + 1/2 * 1/2 = 3/4.
  EXPECT_EQ(second.sub_segment(first).to_string(), "1/2:3/4");
  EXPECT_EQ(second.sub_segment(ExecutionSegment()), second);

  base::Result<std::vector<ExecutionSegment>> thirds = second.split(3);
  ASSERT_TRUE(thirds.has_value());
  ASSERT_EQ(thirds->size(), 3u);
  // Each part is 1/6 long, so the cuts fall at 2/3 and 5/6.
  EXPECT_EQ((*thirds)[0].to_string(), "1/2:2/3");
  EXPECT_EQ((*thirds)[2].to_string(), "5/6:1");
  EXPECT_EQ(second.split(0).error().message(), "the number of parts must be at least 1, 0 received");
}

// JSON holds the text form; null is an absent segment, which prints as the whole test.
TEST(ExecutionSegmentTest, ReadsAndWritesJson) {
  EXPECT_EQ(execution_segment_to_json(*parse_execution_segment("1/4:3/4")), "1/4:3/4");
  EXPECT_TRUE(execution_segment_to_json(std::nullopt).is_null());
  // The arrow opens the result and value() opens the optional inside it. Null therefore reads as a
  // success without a segment, while a number is a failure.
  EXPECT_EQ(execution_segment_from_json("50%")->value().to_string(), "0:1/2");
  EXPECT_FALSE(execution_segment_from_json(nullptr)->has_value());
  EXPECT_FALSE(execution_segment_from_json(5).has_value());
  EXPECT_EQ(to_string(std::optional<ExecutionSegment>()), "0:1");
}

// Sequences print back unchanged and refuse too few, unordered or gapped points.
TEST(ExecutionSegmentSequenceTest, ParsesAndRefusesSequences) {
  EXPECT_EQ(parse_execution_segment_sequence("0,1/3,2/3,1")->to_string(), "0,1/3,2/3,1");
  EXPECT_EQ(parse_execution_segment_sequence("0,25%,0.5,1")->to_string(), "0,1/4,1/2,1");
  EXPECT_TRUE(parse_execution_segment_sequence("")->empty());
  EXPECT_EQ(parse_execution_segment_sequence("0.5").error().message(),
            "at least 2 points are needed for an execution segment sequence, 1 given");
  // Neighbouring points are held to the same rule as a single segment, so 0.5 followed by 0.4
  // gives the segment message.
  EXPECT_EQ(parse_execution_segment_sequence("0,0.5,0.4").error().message(),
            "segment start(0.50) must be less than its end(0.40)");
  EXPECT_EQ(parse_execution_segment_sequence("0,x").error().message(),
            "'x' is not a valid percentage, decimal, fraction or interval value");

  // A gap can only be expressed by passing segments, because in the text form each inner point
  // ends one segment and starts the next. Segments are numbered from 0 in the message, so #1 is
  // the second.
  base::Result<ExecutionSegmentSequence> gapped =
      new_execution_segment_sequence({*parse_execution_segment("0:1/3"), *parse_execution_segment("1/2:1")});
  ASSERT_FALSE(gapped.has_value());
  EXPECT_EQ(gapped.error().message(),
            "the start value 0.50 of segment #1 must be equal to the end value of the previous one, but it is 0.33");

  EXPECT_EQ(execution_segment_sequence_from_json("0,1/2,1")->to_string(), "0,1/2,1");
  EXPECT_EQ(execution_segment_sequence_to_json(*parse_execution_segment_sequence("0,1/2,1")), "0,1/2,1");
}

// The least common denominator, fullness and lookups behave as the striping relies on.
TEST(ExecutionSegmentSequenceTest, ComputesLcdFullnessAndPositions) {
  const ExecutionSegmentSequence thirds = *parse_execution_segment_sequence("0,1/3,2/3,1");
  EXPECT_EQ(thirds.lcd(), 3);
  EXPECT_EQ(parse_execution_segment_sequence("0,1/4,1/2,1")->lcd(), 4);
  // The lengths are 1/6, 1/3 and 1/2, whose least common denominator is 6.
  EXPECT_EQ(parse_execution_segment_sequence("0,1/6,1/2,1")->lcd(), 6);
  EXPECT_TRUE(thirds.is_full());
  EXPECT_FALSE(parse_execution_segment_sequence("0,1/2")->is_full());
  EXPECT_FALSE(ExecutionSegmentSequence().is_full());

  // Positions count from 0.
  EXPECT_EQ(*thirds.find_segment_position(*parse_execution_segment("1/3:2/3")), 1);
  EXPECT_EQ(thirds.find_segment_position(*parse_execution_segment("0:1/2")).error().message(),
            "couldn't find segment 0:1/2 in sequence 0,1/3,2/3,1");
  // An absent segment is looked up as 0:1, which is not one of the thirds.
  EXPECT_EQ(thirds.find_segment_position(std::nullopt).error().message(),
            "couldn't find segment 0:1 in sequence 0,1/3,2/3,1");
}

// Filling pads a partial sequence to [0, 1] and builds one from the segment when none is given.
TEST(ExecutionSegmentSequenceTest, FillsPartialSequences) {
  const auto middle = parse_execution_segment("1/3:2/3");
  EXPECT_EQ(filled_execution_segment_sequence({}, *middle).to_string(), "0,1/3,2/3,1");
  EXPECT_EQ(filled_execution_segment_sequence({}, std::nullopt).to_string(), "0,1");
  EXPECT_EQ(filled_execution_segment_sequence({}, ExecutionSegment()).to_string(), "0,1");
  // Existing cuts stay as they are; only the missing 0 and 1 are added at the ends.
  EXPECT_EQ(filled_execution_segment_sequence(*parse_execution_segment_sequence("1/4,1/2"), std::nullopt).to_string(),
            "0,1/4,1/2,1");
}

}  // namespace
}  // namespace vexa::scenarios

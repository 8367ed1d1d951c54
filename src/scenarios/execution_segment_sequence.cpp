/*
 * Keeps a list of segments in which each starts where the previous one ends, and converts it to
 * and from a comma-separated list of points. Parsing, JSON input and padding all finish in
 * new_execution_segment_sequence, which checks that the segments join up, except that an empty or
 * null input gives an empty sequence at once. The other methods lean on that order: to_string
 * writes shared points once, is_full looks at the two outer bounds, and the position lookup uses a
 * binary search.
 */
#include "scenarios/execution_segment_sequence.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/message_format.h"
#include "scenarios/rational.h"

namespace vexa::scenarios {

// Thirds of the test come out as "0,1/3,2/3,1": the first start, then the end of each segment.
std::string ExecutionSegmentSequence::to_string() const {
  if (m_segments.empty()) return "";
  std::string text = rational_to_string(m_segments.front().from());
  for (const ExecutionSegment& segment : m_segments) {
    text += ',';
    text += rational_to_string(segment.to());
  }
  return text;
}

// An empty sequence is not full, although a single absent segment stands for the whole test.
bool ExecutionSegmentSequence::is_full() const {
  return !m_segments.empty() && m_segments.front().from() == 0 && m_segments.back().to() == 1;
}

// Finds the least common multiple of the denominators of the lengths, or 1 for an empty sequence.
// For "0,1/3,1/2,1" the lengths are 1/3, 1/6 and 1/2: the running value goes from 1 to 3, then to
// 3 * (6 / 3) = 6, and 2 already divides 6.
mpz_class ExecutionSegmentSequence::lcd() const {
  mpz_class running = 1;
  for (const ExecutionSegment& segment : m_segments) {
    const mpz_class& denominator = segment.length().get_den();
    if (mpz_divisible_p(running.get_mpz_t(), denominator.get_mpz_t()) != 0) continue;
    mpz_class divisor;
    mpz_gcd(divisor.get_mpz_t(), running.get_mpz_t(), denominator.get_mpz_t());
    running *= denominator / divisor;
  }
  return running;
}

base::Result<std::int64_t> ExecutionSegmentSequence::find_segment_position(
    const std::optional<ExecutionSegment>& segment) const {
  const ExecutionSegment sought = segment.value_or(ExecutionSegment());
  // Each segment has a positive length and they adjoin, so the starts strictly increase, as the
  // binary search requires.
  const auto found = std::lower_bound(
      m_segments.begin(), m_segments.end(), sought,
      [](const ExecutionSegment& element, const ExecutionSegment& value) { return element.from() < value.from(); });
  // The search compares starts alone, so the end must be checked as well: looking for 1/3:2/3 in
  // "0,1/3,1" lands on 1/3:1, which is not a match.
  if (found == m_segments.end() || !(*found == sought)) {
    return base::fail(
        base::format_message("couldn't find segment %s in sequence %s", scenarios::to_string(segment), to_string()));
  }
  return static_cast<std::int64_t>(found - m_segments.begin());
}

base::Result<ExecutionSegmentSequence> new_execution_segment_sequence(std::vector<ExecutionSegment> segments) {
  // Starting at 1 lets empty and single-segment lists through, as they have no neighbours to
  // compare.
  for (std::size_t index = 1; index < segments.size(); ++index) {
    if (segments[index].from() != segments[index - 1].to()) {
      return base::fail(base::format_message(
          "the start value %s of segment #%d must be equal to the end value of the previous one, but it is %s",
          rational_to_decimal_text(segments[index].from()), index, rational_to_decimal_text(segments[index - 1].to())));
    }
  }
  return ExecutionSegmentSequence(std::move(segments));
}

base::Result<ExecutionSegmentSequence> parse_execution_segment_sequence(std::string_view text) {
  if (text.empty()) return ExecutionSegmentSequence();
  std::vector<std::string_view> point_texts;
  for (std::size_t start = 0;;) {
    const auto comma = text.find(',', start);
    // A trailing comma leaves an empty last point, which is handed to the point parser instead of
    // being dropped.
    point_texts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (point_texts.size() < 2) {
    return base::fail(base::format_message("at least 2 points are needed for an execution segment sequence, %d given",
                                           point_texts.size()));
  }
  std::vector<ExecutionSegment> segments;
  segments.reserve(point_texts.size() - 1);
  base::Result<mpq_class> previous = parse_segment_point(point_texts.front());
  if (!previous) return std::unexpected(std::move(previous.error()));
  for (std::size_t index = 1; index < point_texts.size(); ++index) {
    base::Result<mpq_class> point = parse_segment_point(point_texts[index]);
    if (!point) return std::unexpected(std::move(point.error()));
    // Also enforces the order of the points, since a point equal to or below the previous one
    // makes an invalid segment.
    base::Result<ExecutionSegment> segment = new_execution_segment(*previous, *point);
    if (!segment) return std::unexpected(std::move(segment.error()));
    segments.push_back(std::move(*segment));
    previous = std::move(point);
  }
  return new_execution_segment_sequence(std::move(segments));
}

// Extends a sequence to cover 0 to 1. An empty one with the fallback 1/4:1/2 becomes
// "0,1/4,1/2,1".
ExecutionSegmentSequence filled_execution_segment_sequence(const ExecutionSegmentSequence& sequence,
                                                           const std::optional<ExecutionSegment>& fallback) {
  std::vector<ExecutionSegment> segments = sequence.segments();
  if (segments.empty()) segments.push_back(fallback.value_or(ExecutionSegment()));
  // Contiguous segments within [0, 1] make the padding segments valid, so these cannot fail.
  if (segments.front().from() != 0) {
    // Padding at the front moves the existing segments up by one position, so positions found
    // before filling no longer apply.
    segments.insert(segments.begin(), new_execution_segment(0, segments.front().from()).value());
  }
  if (segments.back().to() != 1) segments.push_back(new_execution_segment(segments.back().to(), 1).value());
  return new_execution_segment_sequence(std::move(segments)).value();
}

// An empty sequence is written as an empty string, not null; reading accepts both as empty.
nlohmann::json execution_segment_sequence_to_json(const ExecutionSegmentSequence& sequence) {
  return sequence.to_string();
}

base::Result<ExecutionSegmentSequence> execution_segment_sequence_from_json(const nlohmann::json& value) {
  if (value.is_null()) return ExecutionSegmentSequence();
  if (!value.is_string()) {
    return base::fail(base::format_message("'%s' is not a valid execution segment sequence", base::dump_json(value)));
  }
  return parse_execution_segment_sequence(value.get<std::string>());
}

}  // namespace vexa::scenarios

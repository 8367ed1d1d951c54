/*
 * Cuts a test into slices with exact fractions and works out how much of a number belongs to a
 * slice. Text enters through parse_execution_segment, which reads each bound with
 * parse_segment_point and leaves the range checks to new_execution_segment. sub_segment and split
 * instead build their results directly, relying on the bounds of segments that already exist.
 * Exact rationals matter throughout, because neighbouring slices must meet at precisely the same
 * point.
 */
#include "scenarios/execution_segment.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/message_format.h"
#include "scenarios/rational.h"

namespace vexa::scenarios {

ExecutionSegment::ExecutionSegment() : m_from(0), m_to(1), m_length(1) {}

// Does not check the bounds, so callers must already know them to be in range. The length is taken
// from the members, not the parameters, which have been moved from by then; this needs m_length to
// stay declared after the two bounds.
ExecutionSegment::ExecutionSegment(mpq_class from, mpq_class to)
    : m_from(std::move(from)), m_to(std::move(to)), m_length(m_to - m_from) {}

std::string ExecutionSegment::to_string() const { return rational_to_string(m_from) + ":" + rational_to_string(m_to); }

bool ExecutionSegment::operator==(const ExecutionSegment& other) const {
  return m_from == other.m_from && m_to == other.m_to;
}

// For the segment 1/2:1 and the child 1/2:1, the start is 1/2 + 1/2 * 1/2 = 3/4 and the end is 3/4
// + 1/2 * 1/2 = 1. A child within 0:1 can't reach outside this segment.
ExecutionSegment ExecutionSegment::sub_segment(const ExecutionSegment& child) const {
  mpq_class start = m_from + m_length * child.m_from;
  mpq_class end = start + m_length * child.m_length;
  return ExecutionSegment(std::move(start), std::move(end));
}

base::Result<std::vector<ExecutionSegment>> ExecutionSegment::split(std::int64_t parts) const {
  if (parts < 1) {
    return base::fail(base::format_message("the number of parts must be at least 1, %d received", parts));
  }
  const mpq_class part_length = m_length / mpq_class(mpz_class(static_cast<long>(parts)));
  std::vector<ExecutionSegment> result;
  result.reserve(static_cast<std::size_t>(parts));
  mpq_class start = m_from;
  for (std::int64_t index = 0; index < parts; ++index) {
    mpq_class end = start + part_length;
    result.push_back(ExecutionSegment(start, end));
    // The end of one part is reused as the start of the next, so the parts leave no gap or
    // overlap.
    start = std::move(end);
  }
  // Holds exactly with rationals; thirds added up in floating point could miss the end.
  if (result.back().m_to != m_to) {
    return base::fail(base::format_message("expected %s and %s to be equal",
                                           rational_to_decimal_text(result.back().m_to),
                                           rational_to_decimal_text(m_to)));
  }
  return result;
}

// Rounds the running position at both bounds instead of rounding the length, so the shares of
// adjoining segments add up to the whole. For a value of 10 split in thirds, the starts round to
// 0, 3 and 7, and the shares are 3, 4 and 3.
std::int64_t ExecutionSegment::scale(std::int64_t value) const {
  const mpq_class whole(mpz_class(static_cast<long>(value)));
  const mpz_class start = round_half_up(whole * m_from);
  const mpz_class share = round_half_up(whole * m_to - mpq_class(start));
  // The share of a 64-bit value by a factor of at most 1 fits 64 bits.
  return to_int64(share).value_or(value);
}

mpq_class ExecutionSegment::scale_rational(const mpq_class& value) const { return value * m_length; }

base::Result<ExecutionSegment> new_execution_segment(const mpq_class& from, const mpq_class& to) {
  if (from < 0) {
    return base::fail(
        base::format_message("segment start value must be at least 0 but was %s", rational_to_decimal_text(from)));
  }
  // Equal bounds are refused too, so a segment has a positive length.
  if (from >= to) {
    return base::fail(base::format_message("segment start(%s) must be less than its end(%s)",
                                           rational_to_decimal_text(from), rational_to_decimal_text(to)));
  }
  if (to > 1) {
    return base::fail(
        base::format_message("segment end value can't be more than 1 but was %s", rational_to_decimal_text(to)));
  }
  return ExecutionSegment(from, to);
}

// Does not limit the range: "150%" gives 3/2 here and is turned down later by
// new_execution_segment.
base::Result<mpq_class> parse_segment_point(std::string_view text) {
  if (text.ends_with('%')) {
    const std::string_view number = text.substr(0, text.size() - 1);
    std::string_view digits = number;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t percent = 0;
    // Parsing must reach the last digit, so "12.5%" fails because from_chars stops at the dot.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), percent);
    // from_chars takes a leading "-" itself but not a "+", so "+-5" must be refused here.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        (digits.size() != number.size() && digits.front() == '-')) {
      return base::fail(base::format_message("'%s' is not a valid percentage", text));
    }
    mpq_class value(mpz_class(static_cast<long>(percent)), 100);
    // GMP expects rationals in lowest terms when comparing and calculating, and the constructor
    // does not reduce them: 50/100 becomes 1/2 here.
    value.canonicalize();
    return value;
  }
  std::optional<mpq_class> rational = parse_rational(text);
  if (!rational) {
    return base::fail(
        base::format_message("'%s' is not a valid percentage, decimal, fraction or interval value", text));
  }
  return std::move(*rational);
}

base::Result<ExecutionSegment> parse_execution_segment(std::string_view text) {
  if (text.empty()) return ExecutionSegment();
  // A text without a colon gives just the end, so "1/4" means 0:1/4.
  mpq_class from(0);
  std::string_view to_text = text;
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    base::Result<mpq_class> start = parse_segment_point(text.substr(0, colon));
    if (!start) return std::unexpected(std::move(start.error()));
    from = std::move(*start);
    to_text = text.substr(colon + 1);
  }
  base::Result<mpq_class> to = parse_segment_point(to_text);
  if (!to) return std::unexpected(std::move(to.error()));
  return new_execution_segment(from, *to);
}

nlohmann::json execution_segment_to_json(const std::optional<ExecutionSegment>& segment) {
  if (!segment) return nullptr;
  return segment->to_string();
}

base::Result<std::optional<ExecutionSegment>> execution_segment_from_json(const nlohmann::json& value) {
  // Null gives an absent segment, whereas an empty string gives a present one equal to 0:1.
  if (value.is_null()) return std::optional<ExecutionSegment>();
  if (!value.is_string()) {
    return base::fail(base::format_message("'%s' is not a valid execution segment", base::dump_json(value)));
  }
  base::Result<ExecutionSegment> segment = parse_execution_segment(value.get<std::string>());
  if (!segment) return std::unexpected(std::move(segment.error()));
  return std::optional<ExecutionSegment>(std::move(*segment));
}

std::string to_string(const std::optional<ExecutionSegment>& segment) {
  return segment ? segment->to_string() : ExecutionSegment().to_string();
}

}  // namespace vexa::scenarios

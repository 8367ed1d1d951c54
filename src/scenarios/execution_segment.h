#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vexa::scenarios {

// A half-open slice [from, to) of the whole test, 0 <= from < to <= 1, in exact rationals. Where a
// segment is optional, an absent one stands for the whole test and behaves exactly as 0:1.
class ExecutionSegment {
 public:
  // The whole test, 0:1.
  ExecutionSegment();

  const mpq_class& from() const { return m_from; }
  const mpq_class& to() const { return m_to; }
  const mpq_class& length() const { return m_length; }
  double float_length() const { return m_length.get_d(); }

  // "from:to" in lowest terms, such as "1/3:2/3" or "0:1".
  std::string to_string() const;
  bool operator==(const ExecutionSegment& other) const;

  // The part of this segment that child describes relative to it.
  ExecutionSegment sub_segment(const ExecutionSegment& child) const;
  // parts consecutive segments of equal length that cover this one.
  base::Result<std::vector<ExecutionSegment>> split(std::int64_t parts) const;
  // The plain (not striped) share of value: round(value * to - round(value * from)).
  std::int64_t scale(std::int64_t value) const;
  // value * length.
  mpq_class scale_rational(const mpq_class& value) const;

 private:
  friend base::Result<ExecutionSegment> new_execution_segment(const mpq_class& from, const mpq_class& to);
  ExecutionSegment(mpq_class from, mpq_class to);

  mpq_class m_from;
  mpq_class m_to;
  mpq_class m_length;
};

// Checks the bounds: from >= 0, from < to, to <= 1.
base::Result<ExecutionSegment> new_execution_segment(const mpq_class& from, const mpq_class& to);

// Reads "", "50%", "0.5", "1/2", "1/4:3/4" and the like; an empty text is the whole test.
base::Result<ExecutionSegment> parse_execution_segment(std::string_view text);

// Reads one bound or sequence point: "N%" with an integer N, or an exact rational.
base::Result<mpq_class> parse_segment_point(std::string_view text);

// JSON carries the text form; an absent segment is null.
nlohmann::json execution_segment_to_json(const std::optional<ExecutionSegment>& segment);
base::Result<std::optional<ExecutionSegment>> execution_segment_from_json(const nlohmann::json& value);

// The text form of an optional segment: "0:1" when absent.
std::string to_string(const std::optional<ExecutionSegment>& segment);

}  // namespace vexa::scenarios

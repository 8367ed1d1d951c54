/*
 * Turns a threshold text such as "p(95) < 200" into an aggregation method, an operator and a
 * bound, and later compares a computed number with that bound. Parsing finds the operator first,
 * then reads the trimmed text on its left as the method and on its right as a number. The first
 * part that fails ends the parse with an error quoting the whole expression.
 */
#include "metrics/threshold_expression.h"

#include <array>
#include <charconv>
#include <utility>

#include "base/message_format.h"
#include "metrics/text_helpers.h"

namespace vexa::metrics {
namespace {

// Two-character operators come before their one-character prefixes, so count>=10 splits at ">=".
constexpr std::array<std::pair<std::string_view, ThresholdOperator>, 7> k_operators{{
    {"<=", ThresholdOperator::less_or_equal},
    {"<", ThresholdOperator::less},
    {">=", ThresholdOperator::greater_or_equal},
    {">", ThresholdOperator::greater},
    {"===", ThresholdOperator::strictly_equal},
    {"==", ThresholdOperator::equal},
    {"!=", ThresholdOperator::not_equal},
}};

// The percentile method "p" comes last.
constexpr std::array<std::string_view, 8> k_plain_methods{"value", "count", "rate", "avg", "min", "med", "max", "p"};

// A whole text as a double: an optional sign, then decimal, exponent, "inf" or "nan" forms.
base::Result<double> parse_float(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars accepts a minus sign but no plus sign, so a single leading plus is dropped
  // here.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  double number = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, number, std::chars_format::general);
  // The sign comparison rejects "+-5", which would otherwise pass as -5 once the plus is gone.
  // Requiring stop to equal end rejects trailing characters, as in "10ms".
  if (digits.empty() || digits.starts_with('-') != text.starts_with('-') ||
      (error != std::errc() && error != std::errc::result_out_of_range) || stop != end) {
    return base::fail(base::format_message("parsing %q: invalid syntax", text));
  }
  // Checked after the syntax, so "1e999" is reported as out of range but "1e999x" as invalid
  // syntax.
  if (error == std::errc::result_out_of_range) {
    return base::fail(base::format_message("parsing %q: value out of range", text));
  }
  return number;
}

base::Result<ThresholdExpression> parse_method(std::string_view text) {
  ThresholdExpression expression;
  for (std::string_view method : k_plain_methods) {
    if (text == method) {
      expression.aggregation_method = std::string(method);
      return expression;
    }
  }
  if (text.size() >= 3 && text.starts_with("p(") && text.ends_with(")")) {
    // Drops "p(" and ")": "p(99.9)" has 7 characters, so 4 are taken from index 2, giving "99.9".
    // "p()" yields an empty text, which parse_float refuses, as it does inner spaces.
    auto percentile = parse_float(text.substr(2, text.size() - 3));
    if (!percentile) {
      return base::fail(base::format_message("malformed percentile value; reason: %w", percentile.error()));
    }
    expression.aggregation_method = std::string(k_plain_methods.back());
    expression.aggregation_value = base::Nullable<double>::of(*percentile);
    return expression;
  }
  return base::fail("failed parsing method from expression");
}

}  // namespace

std::string_view to_string(ThresholdOperator op) {
  for (const auto& [text, known] : k_operators) {
    if (known == op) return text;
  }
  return "[INVALID]";
}

// The key is built from the parsed number, not the original text, so "p(95)" and "p(95.0)" share
// one key.
std::string ThresholdExpression::sink_key() const {
  if (aggregation_method != "p") return aggregation_method;
  return base::format_message("p(%g)", aggregation_value.value());
}

// Both equality operators compare exactly, without a tolerance. If either side is NaN, only
// not_equal holds.
bool ThresholdExpression::holds(double computed) const {
  switch (op) {
    case ThresholdOperator::less_or_equal: return computed <= value;
    case ThresholdOperator::less: return computed < value;
    case ThresholdOperator::greater_or_equal: return computed >= value;
    case ThresholdOperator::greater: return computed > value;
    case ThresholdOperator::strictly_equal:
    case ThresholdOperator::equal: return computed == value;
    case ThresholdOperator::not_equal: return computed != value;
  }
  return false;
}

base::Result<ThresholdExpression> parse_threshold_expression(std::string_view text) {
  std::size_t position = std::string_view::npos;
  std::string_view operator_text;
  ThresholdOperator op = ThresholdOperator::less;
  // Table order decides, not position in the text: "1>2<3" splits at "<", leaving "1>2" on the
  // left, which parse_method then rejects.
  for (const auto& [candidate, kind] : k_operators) {
    position = text.find(candidate);
    if (position != std::string_view::npos) {
      operator_text = candidate;
      op = kind;
      break;
    }
  }
  if (position == std::string_view::npos) {
    return base::fail(base::format_message("failed parsing threshold expression %q; reason: %w", text,
                                           base::Error("malformed threshold expression")));
  }

  const auto left = trim_space(text.substr(0, position));
  const auto right = trim_space(text.substr(position + operator_text.size()));

  auto expression = parse_method(left);
  if (!expression) {
    return base::fail(base::format_message("failed parsing threshold expression's %q left hand side; reason: %w", text,
                                           expression.error()));
  }
  auto bound = parse_float(right);
  if (!bound) {
    // "expresion" is the message users and tools already match on.
    return base::fail(base::format_message("failed parsing threshold expresion's %q right hand side; reason: %w", text,
                                           bound.error()));
  }
  // Set last because parse_method fills only the aggregation fields.
  expression->op = op;
  expression->value = *bound;
  return expression;
}

}  // namespace vexa::metrics

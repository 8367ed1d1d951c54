/*
 * Checks metric names and takes apart keys of the form name{key:value,...}. The two jobs are
 * independent: parsing looks only at the braces and the tag expressions and does not apply the
 * name rules, so a caller that needs a valid name must also call the validation.
 */
#include "metrics/metric_name.h"

#include "base/message_format.h"
#include "metrics/text_helpers.h"

namespace vexa::metrics {
namespace {

// The limit of 128 is spelled out in this text, so it has to change together with
// k_max_metric_name_length.
constexpr std::string_view k_name_rules =
    "Metric names must only include up to 128 ASCII letters, numbers, or underscores and start with a letter "
    "or an underscore.";

bool is_ascii_letter(char character) {
  return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}
bool is_ascii_digit(char character) { return character >= '0' && character <= '9'; }

// The detail becomes part of the format string, so it must not contain a percent sign; text from
// the caller goes in through quoted.
base::Error parse_failure(std::string_view detail, std::string_view quoted) {
  static const base::Error k_parsing_failed("parsing metric name failed");
  return base::Error(base::format_message(std::string("%w, metric %q ").append(detail), k_parsing_failed, quoted));
}

}  // namespace

base::Status validate_metric_name(std::string_view name) {
  // The empty check comes first because front() needs at least one character. The first character
  // is tested apart from the loop since a digit is allowed only later: "_9" passes, "9a" does not.
  bool valid = !name.empty() && name.size() <= k_max_metric_name_length &&
               (is_ascii_letter(name.front()) || name.front() == '_');
  for (std::size_t index = 1; valid && index < name.size(); ++index) {
    const char character = name[index];
    valid = is_ascii_letter(character) || is_ascii_digit(character) || character == '_';
  }
  if (valid) return {};
  return base::fail(base::format_message("Invalid metric name: '%s'. %s", name, k_name_rules));
}

base::Result<ParsedMetricName> parse_metric_name(std::string_view text) {
  // The first opening and the last closing brace are taken, so braces inside a tag value stay part
  // of that value.
  const auto opening = text.find('{');
  const auto closing = text.rfind('}');
  if (opening == std::string_view::npos && closing == std::string_view::npos) {
    return ParsedMetricName{std::string(text), {}};
  }
  if (opening == std::string_view::npos || closing == std::string_view::npos) {
    return std::unexpected(parse_failure("has unmatched opening/close curly brace", text));
  }
  if (closing < opening) {
    return std::unexpected(parse_failure("closing curly brace appears before opening one", text));
  }
  if (closing != text.size() - 1) {
    return std::unexpected(parse_failure("lacks a closing curly brace in its last position", text));
  }

  ParsedMetricName parsed{std::string(text.substr(0, opening)), {}};
  std::optional<base::Error> malformed;
  // For http_reqs{status:200,method:GET} the braces are at 9 and 31, so the 21 characters from
  // position 10 are split.
  for_each_piece(text.substr(opening + 1, closing - opening - 1), ',', [&](std::string_view piece) {
    // The callback cannot end the iteration, so later pieces are ignored and the first failure is
    // the one reported.
    if (malformed) return;
    const auto colon = piece.find(':');
    if (colon == std::string_view::npos || colon + 1 == piece.size()) {
      malformed = parse_failure("tag expression is malformed", piece);
      return;
    }
    parsed.tag_expressions.emplace_back(trim_space(piece));
  });
  if (malformed) return std::unexpected(std::move(*malformed));
  return parsed;
}

}  // namespace vexa::metrics

/*
 * Turns text into a boolean by exact match against two fixed lists, so "tRUE", "yes", " true" and
 * the empty string give no answer instead of counting as false.
 */
#include "base/boolean_text.h"

#include <algorithm>
#include <array>

namespace vexa::base {

std::optional<bool> parse_boolean_text(std::string_view text) {
  static constexpr std::array<std::string_view, 6> truths = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> falsehoods = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(truths.begin(), truths.end(), text) != truths.end()) return true;
  if (std::find(falsehoods.begin(), falsehoods.end(), text) != falsehoods.end()) return false;
  return std::nullopt;
}

}  // namespace vexa::base

/*
 * Small text helpers for configuration values: one decodes percent escapes, the other splits
 * comma-separated lists. They share no state.
 */
#include "output/config_text.h"

namespace vexa::output {

namespace {

// Returns -1 for a character that is not a hex digit, which the decoder uses as its failure mark.
int hex_digit(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  return -1;
}

}  // namespace

base::Result<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char character = text[index];
    if (character == '+' && plus_is_space) {
      decoded.push_back(' ');
    } else if (character == '%') {
      // Both digits must lie inside the text, and the second is read only when the first is valid.
      // "%2F" gives 2 and 15, so 2 * 16 + 15 = 47, a slash; "%4" is too short and fails.
      const int high = index + 2 < text.size() ? hex_digit(text[index + 1]) : -1;
      const int low = high >= 0 ? hex_digit(text[index + 2]) : -1;
      if (low < 0) return base::fail(base::format_message("invalid URL escape %q", text.substr(index, 3)));
      decoded.push_back(static_cast<char>(high * 16 + low));
      // Skips the two digits; the loop's own step passes the percent sign.
      index += 2;
    } else {
      decoded.push_back(character);
    }
  }
  return decoded;
}

std::vector<std::string> split_trimmed_list(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    const auto comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    // Items left empty by trimming are dropped, so "a, ,b," gives "a" and "b".
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

}  // namespace vexa::output

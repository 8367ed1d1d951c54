#pragma once

#include <string_view>

namespace vexa::metrics {

// Removes ASCII white space from both ends.
inline std::string_view trim_space(std::string_view text) {
  constexpr std::string_view k_space = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(k_space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(k_space);
  return text.substr(first, last - first + 1);
}

// Removes any of the given characters from both ends.
inline std::string_view trim_chars(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

// Calls visit(piece) for every piece of text between separators (empty pieces included).
template <typename Visit>
void for_each_piece(std::string_view text, char separator, Visit&& visit) {
  while (true) {
    const auto end = text.find(separator);
    visit(text.substr(0, end));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

}  // namespace vexa::metrics

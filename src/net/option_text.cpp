/*
 * Text and JSON helpers for reading options: trimming, list splitting, ASCII lower-casing and
 * checked string arrays. trim_blanks returns a view into its argument, so that text must outlive
 * the result, while split_option_list copies each trimmed item into its own string.
 */
#include "net/option_text.h"

#include "base/json.h"
#include "base/message_format.h"

namespace vexa::net {

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // For a text of blanks only, first is npos and substr below would throw.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::vector<std::string> split_option_list(std::string_view text) {
  std::vector<std::string> items;
  if (trim_blanks(text).empty()) return items;
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    items.emplace_back(trim_blanks(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start)));
    if (comma == std::string_view::npos) break;
    // After a trailing comma start equals text.size(), so one more empty item follows: "a, b,"
    // gives "a", "b" and "".
    start = comma + 1;
  }
  return items;
}

std::string to_lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& character : lower) {
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
  }
  return lower;
}

base::Error not_a_valid_value(const nlohmann::json& value, std::string_view what) {
  return base::Error(base::format_message("'%s' is not a valid %s value", base::dump_json(value), what));
}

base::Result<std::vector<std::string>> string_list_from_json(const nlohmann::json& value, std::string_view what) {
  if (!value.is_array()) return base::fail(not_a_valid_value(value, what));
  std::vector<std::string> items;
  items.reserve(value.size());
  for (const auto& item : value) {
    // One item that is not a string refuses the whole array, and the message shows that array.
    if (!item.is_string()) return base::fail(not_a_valid_value(value, what));
    items.push_back(item.get<std::string>());
  }
  return items;
}

}  // namespace vexa::net

/*
 * Turns a configuration line into key=value tokens in one left-to-right pass. Each round reads a
 * key up to its "=", then a plain value up to the next comma or a bracketed one up to "]", and
 * moves past the comma after it. The first malformed item fails the whole line, so no partial list
 * is returned.
 */
#include "log/config_line.h"

#include "base/message_format.h"

namespace vexa::log {

base::Result<std::vector<ConfigToken>> parse_config_line(std::string_view line) {
  std::vector<ConfigToken> tokens;
  std::size_t position = 0;
  while (position < line.size()) {
    ConfigToken token;
    // The key ends at the first "=" that is not the line's last character.
    std::size_t key_end = position;
    while (true) {
      if (key_end >= line.size() || line[key_end] == ',') {
        return base::fail(base::format_message("key `%s` with no value", line.substr(position, key_end - position)));
      }
      // `a=` at the end of the line has no value and fails, while `a=,b=1` gives `a` an empty one.
      if (line[key_end] == '=' && key_end + 1 < line.size()) break;
      ++key_end;
    }
    token.key = std::string(line.substr(position, key_end - position));
    std::size_t value_start = key_end + 1;
    if (line[value_start] == '[') {
      const std::size_t close = line.find(']', value_start + 1);
      if (close == std::string_view::npos) {
        return base::fail(base::format_message("array value for key `%s` didn't end", token.key));
      }
      if (close + 1 < line.size() && line[close + 1] != ',') {
        return base::fail(base::format_message("there was no ',' after an array with key '%s'", token.key));
      }
      token.value = std::string(line.substr(value_start + 1, close - value_start - 1));
      token.form = ValueForm::bracketed;
      // Skips "]" and the comma: in `k=[a,b],c=1` the bracket is at 6, so the next key starts at
      // 8.
      position = close + 2;
    } else {
      std::size_t value_end = line.find(',', value_start);
      if (value_end == std::string_view::npos) value_end = line.size();
      token.value = std::string(line.substr(value_start, value_end - value_start));
      position = value_end + 1;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

}  // namespace vexa::log

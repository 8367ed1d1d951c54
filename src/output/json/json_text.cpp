#include "output/json/json_text.h"

#include <charconv>
#include <cmath>

#include "base/json.h"

namespace vexa::output {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  out.push_back('"');
  // Plain runs are appended whole; only the bytes that need an escape are handled one by one.
  std::size_t run = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte >= 0x20 && byte != '"' && byte != '\\' && byte < 0x80) continue;
    if (byte >= 0x80) {
      // Non-ASCII text is rare in tags; the JSON library checks and repairs its UTF-8.
      out.resize(start);
      out += base::dump_json(nlohmann::json(std::string(text)));
      return;
    }
    out.append(text.data() + run, index - run);
    run = index + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(k_hex[byte >> 4]);
        out.push_back(k_hex[byte & 0xf]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

bool append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) return false;
  char scientific[32];
  const auto result = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
  const std::string_view text(scientific, static_cast<std::size_t>(result.ptr - scientific));
  const std::size_t exponent_at = text.find('e');
  int exponent = 0;
  const char* exponent_digits = text.data() + exponent_at + (text[exponent_at + 1] == '+' ? 2 : 1);
  std::from_chars(exponent_digits, text.data() + text.size(), exponent);
  if (exponent < -4 || exponent >= 6) {
    out.append(text);  // to_chars already writes at least two exponent digits
    return true;
  }
  // Plain decimal form: the digits of the mantissa, with the point moved by the exponent.
  std::string_view mantissa = text.substr(0, exponent_at);
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  char digits[24];
  std::size_t count = 0;
  for (char character : mantissa) {
    if (character != '.') digits[count++] = character;
  }
  const int point = exponent + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, count);
    return true;
  }
  const auto point_index = static_cast<std::size_t>(point);
  if (count <= point_index) {
    out.append(digits, count);
    out.append(point_index - count, '0');
    return true;
  }
  out.append(digits, point_index);
  out.push_back('.');
  out.append(digits + point_index, count - point_index);
  return true;
}

}  // namespace vexa::output

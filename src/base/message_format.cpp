/*
 * Turns a printf-like pattern and typed arguments into text, and quotes text with escapes.
 * format_message scans the pattern once, gathers flags, width and precision into a Spec, hands the
 * next argument to render and passes the result through pad. render goes through render_list for
 * lists, which calls render again for each element, and ends in bad_verb when verb and type do not
 * fit. Such mismatches, like a missing argument, show up as "%!" markers inside the output, not as
 * a failure the caller must handle. The functions keep no state between calls.
 */
#include "base/message_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace vexa::base {
namespace {

// What a verb between "%" and its letter asked for: "%-8.2f" is left-aligned, width 8, precision 2.
struct Spec {
  bool left_align = false;
  bool zero_pad = false;
  bool plus_sign = false;
  // Counted in code points, not bytes; 0 means no padding.
  std::size_t width = 0;
  // Unset differs from 0: "%g" without a precision takes the shortest form, while "%.0f" rounds to
  // a whole number.
  std::optional<int> precision;
  // The default matters to bad_verb, which renders with an untouched Spec.
  char verb = 'v';
};

// The case numbers follow the order of the alternatives in MessageArg::Value, so reordering or
// inserting one there means changing this switch too.
const char* type_name(const MessageArg::Value& value) {
  switch (value.index()) {
    case 0: return "string";
    case 1: return "bool";
    case 2: return "int";
    case 3: return "uint";
    case 4: return "float64";
    case 5: return "duration";
    case 6: return "error";
    default: return "list";
  }
}

// The length of the UTF-8 sequence starting at text[position], or 0 when it is not valid UTF-8.
std::size_t utf8_sequence_length(std::string_view text, std::size_t position, char32_t& code_point) {
  // On a result of 0, code_point may hold a partial value, so callers must look at the length
  // first.
  const auto lead = static_cast<unsigned char>(text[position]);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    // minimum is the smallest code point that needs this length. The bytes C0 80 decode to 0,
    // which is below 0x80, and are refused as overlong.
    length = 2, minimum = 0x80, code_point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, code_point = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, code_point = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this check also keeps the loop below
  // inside the text.
  if (position + length > text.size()) return 0;
  for (std::size_t index = 1; index < length; ++index) {
    const auto next = static_cast<unsigned char>(text[position + index]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    code_point = (code_point << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
  if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return 0;
  return length;
}

// Counts the bytes that do not continue a sequence, so the two bytes of U+00E9 count once. It does
// no validation.
std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The shortest text that reads back as the same double; exponent form only for very large or
// very small magnitudes, so that 1000000 stays readable.
std::string shortest_double(double value) {
  // NaN and infinity must leave first: to_chars writes them without an 'e', which the parsing
  // below relies on.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  // Without a precision argument, to_chars gives the fewest digits that read back exactly, well
  // within 64 characters.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t exponent_start = scientific.find('e');
  int exponent = 0;
  // from_chars rejects a leading plus, so "e+06" is read from "06" but "e-05" from "-05".
  std::from_chars(scientific.data() + exponent_start + (scientific[exponent_start + 1] == '+' ? 2 : 1),
                  scientific.data() + scientific.size(), exponent);
  // 0.0001 and 1e20 are still written out in full; 0.00001 becomes "1e-05" and 1e21 stays "1e+21".
  if (exponent < -4 || exponent >= 21) return std::string(scientific);

  std::string_view mantissa = scientific.substr(0, exponent_start);
  std::string sign;
  if (mantissa.front() == '-') {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // digits holds d.ddd; the decimal point belongs after exponent + 1 digits.
  const int point = exponent + 1;
  // 0.00012 is "1.2e-04": digits "12", point -3, so three zeros follow "0.".
  if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  const auto point_index = static_cast<std::size_t>(point);
  // 1000000 is "1e+06": digits "1", point 7, so six zeros are appended.
  if (digits.size() <= point_index) return sign + digits + std::string(point_index - digits.size(), '0');
  // 12.5 is "1.25e+01": digits "125", point 2, giving "12" and "5" around the decimal point.
  return sign + digits.substr(0, point_index) + "." + digits.substr(point_index);
}

// Declared early because bad_verb and render_list call render, which calls them in turn.
std::string render(const MessageArg::Value& value, const Spec& spec);

// The recursion ends here: the plain Spec asks for 'v', which render handles for each non-list
// type, and lists never reach this function.
std::string bad_verb(const MessageArg::Value& value, char verb) {
  Spec plain;
  return std::string("%!") + verb + "(" + type_name(value) + "=" + render(value, plain) + ")";
}

// An element that does not suit the verb gets its own marker, so "%d" on a mixed list gives
// "[%!d(string=a) 3]". An empty list gives "[]".
std::string render_list(const MessageArg::List& list, const Spec& spec) {
  Spec element_spec = spec;
  // Width belongs to the list as a whole, which format_message pads after the brackets are added:
  // "%6d" on 3 and 7 gives " [3 7]".
  element_spec.width = 0;
  std::string text = "[";
  for (std::size_t index = 0; index < list->size(); ++index) {
    if (index > 0) text += " ";
    text += render((*list)[index].value(), element_spec);
  }
  return text + "]";
}

std::string with_plus(std::string text, const Spec& spec) {
  if (spec.plus_sign && !text.empty() && text.front() != '-') text.insert(0, "+");
  return text;
}

// Only one of the pointers below is non-null, so each verb tests the types it accepts and breaks
// out to bad_verb for the others.
std::string render(const MessageArg::Value& value, const Spec& spec) {
  const auto* text = std::get_if<std::string>(&value);
  const auto* error = std::get_if<MessageArg::ErrorText>(&value);
  const auto* boolean = std::get_if<bool>(&value);
  const auto* signed_integer = std::get_if<std::int64_t>(&value);
  const auto* unsigned_integer = std::get_if<std::uint64_t>(&value);
  const auto* floating = std::get_if<double>(&value);
  const auto* duration = std::get_if<Duration>(&value);
  const auto* list = std::get_if<MessageArg::List>(&value);
  // A verb applies to each element of a list, except %T, which names the list itself.
  if (list && spec.verb != 'T') return render_list(*list, spec);

  switch (spec.verb) {
    case 'v':
      if (text) return *text;
      if (error) return error->message;
      if (boolean) return *boolean ? "true" : "false";
      if (signed_integer) return with_plus(std::to_string(*signed_integer), spec);
      if (unsigned_integer) return with_plus(std::to_string(*unsigned_integer), spec);
      if (floating) return with_plus(shortest_double(*floating), spec);
      // Lists were handled above and the other types just now, so only a duration can be left to
      // dereference.
      return format_duration(*duration);
    case 's':
      if (text) return *text;
      if (error) return error->message;
      if (duration) return format_duration(*duration);
      break;
    case 'q':
      if (text) return quote_text(*text);
      if (error) return quote_text(error->message);
      if (duration) return quote_text(format_duration(*duration));
      break;
    case 'w':
      if (error) return error->message;
      break;
    case 'd':
      if (signed_integer) return with_plus(std::to_string(*signed_integer), spec);
      if (unsigned_integer) return with_plus(std::to_string(*unsigned_integer), spec);
      // The raw tick count in Duration's own unit, without a suffix.
      if (duration) return with_plus(std::to_string(duration->count()), spec);
      break;
    case 't':
      if (boolean) return *boolean ? "true" : "false";
      break;
    case 'f':
    case 'F':
    case 'g': {
      // Integers are accepted too, but pass through double, so those beyond 2^53 may lose their
      // last digits.
      std::optional<double> number;
      if (floating) number = *floating;
      if (signed_integer) number = static_cast<double>(*signed_integer);
      if (unsigned_integer) number = static_cast<double>(*unsigned_integer);
      if (!number) break;
      if (spec.verb == 'g' && !spec.precision) return with_plus(shortest_double(*number), spec);
      // Keeps the spelling "NaN" and "Inf" the same for the float verbs; fmt would write them in
      // lower case.
      if (std::isnan(*number) || std::isinf(*number)) return with_plus(shortest_double(*number), spec);
      const int precision = spec.precision.value_or(6);
      if (spec.verb == 'g') return with_plus(fmt::format("{:.{}g}", *number, precision), spec);
      return with_plus(fmt::format("{:.{}f}", *number, precision), spec);
    }
    case 'T':
      // Callers pass the type name itself as text, so a string is printed as it is and not as
      // "string".
      if (text) return *text;
      return type_name(value);
    default: break;
  }
  return bad_verb(value, spec.verb);
}

// Pads after rendering, so markers count towards the width as well. Left alignment wins over
// zeros: "%-05d" of 42 gives "42" and three spaces.
std::string pad(std::string text, const Spec& spec, bool numeric) {
  const std::size_t length = count_code_points(text);
  if (length >= spec.width) return text;
  const std::size_t missing = spec.width - length;
  if (spec.left_align) return text + std::string(missing, ' ');
  if (spec.zero_pad && numeric) {
    // Zeros go after the sign: "-0042".
    const std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    return text.insert(sign, std::string(missing, '0'));
  }
  return std::string(missing, ' ') + text;
}

}  // namespace

std::string quote_text(std::string_view text) {
  std::string quoted = "\"";
  for (std::size_t position = 0; position < text.size();) {
    char32_t code_point = 0;
    const std::size_t length = utf8_sequence_length(text, position, code_point);
    if (length == 0) {
      // Only one byte is consumed, so decoding resumes at the next one and a valid character after
      // a bad byte survives.
      quoted += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[position]));
      ++position;
      continue;
    }
    switch (code_point) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\a': quoted += "\\a"; break;
      case '\b': quoted += "\\b"; break;
      case '\f': quoted += "\\f"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      case '\v': quoted += "\\v"; break;
      default:
        if (code_point < 0x20 || code_point == 0x7F) {
          quoted += fmt::format("\\x{:02x}", static_cast<unsigned>(code_point));
        } else if (code_point >= 0x80 && code_point < 0xA0) {
          quoted += fmt::format("\\u{:04x}", static_cast<unsigned>(code_point));
        } else {
          quoted.append(text.substr(position, length));
        }
    }
    position += length;
  }
  return quoted + "\"";
}

std::string format_message(std::string_view pattern, std::initializer_list<MessageArg> args) {
  std::string text;
  text.reserve(pattern.size() + 16);
  auto next_arg = args.begin();
  for (std::size_t position = 0; position < pattern.size();) {
    const std::size_t percent = pattern.find('%', position);
    if (percent == std::string_view::npos) {
      text.append(pattern.substr(position));
      break;
    }
    text.append(pattern.substr(position, percent - position));
    position = percent + 1;

    Spec spec;
    // Flags may come in any order and repeat; space and '#' are accepted without effect. A zero is
    // a flag only here, before the width: in "%08d" the 0 is the flag and 8 the width.
    for (; position < pattern.size(); ++position) {
      const char flag = pattern[position];
      if (flag == '-') {
        spec.left_align = true;
      } else if (flag == '0') {
        spec.zero_pad = true;
      } else if (flag == '+') {
        spec.plus_sign = true;
      } else if (flag != ' ' && flag != '#') {
        break;
      }
    }
    for (; position < pattern.size() && pattern[position] >= '0' && pattern[position] <= '9'; ++position) {
      // Patterns are ours, but a runaway width must not exhaust memory.
      spec.width = std::min<std::size_t>(spec.width * 10 + static_cast<std::size_t>(pattern[position] - '0'), 1000);
    }
    if (position < pattern.size() && pattern[position] == '.') {
      int precision = 0;
      for (++position; position < pattern.size() && pattern[position] >= '0' && pattern[position] <= '9'; ++position) {
        // Capping at each digit also keeps the multiplication from overflowing int. "%.f" has no
        // digits and means precision 0.
        precision = std::min(precision * 10 + (pattern[position] - '0'), 1000);
      }
      spec.precision = precision;
    }
    // The pattern ended inside a verb: "50%" renders as "50%!(NOVERB)".
    if (position >= pattern.size()) {
      text += "%!(NOVERB)";
      break;
    }
    spec.verb = pattern[position++];
    // Consumes no argument, and any flags or width before it are dropped.
    if (spec.verb == '%') {
      text += '%';
      continue;
    }
    if (next_arg == args.end()) {
      text += std::string("%!") + spec.verb + "(MISSING)";
      continue;
    }
    // The argument is used up even when the verb does not suit it, so later verbs stay matched to
    // their own arguments.
    const MessageArg::Value& value = (next_arg++)->value();
    // Decided by the argument's type, not the verb; zero padding is therefore ignored for texts,
    // durations and lists.
    const bool numeric = std::holds_alternative<std::int64_t>(value) || std::holds_alternative<std::uint64_t>(value) ||
                         std::holds_alternative<double>(value);
    text += pad(render(value, spec), spec, numeric);
  }
  return text;
}

}  // namespace vexa::base

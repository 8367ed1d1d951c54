/*
 * Turns duration text and JSON values into signed nanosecond counts, and such counts back into
 * text. parse_duration picks the reading: a bare decimal goes to parse_milliseconds, text without
 * a "d" to parse_plain_duration, and the rest has its days read here and its tail handed to
 * parse_plain_duration. The text parsers build an unsigned magnitude with the sign kept apart, and
 * signed_duration joins the two at the end, so that the most negative value can be reached. Bounds
 * are tested as digits arrive, before a product could wrap.
 */
#include "base/duration.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/message_format.h"

namespace vexa::base {
namespace {

constexpr std::uint64_t k_nanosecond = 1;
constexpr std::uint64_t k_microsecond = 1000 * k_nanosecond;
constexpr std::uint64_t k_millisecond = 1000 * k_microsecond;
constexpr std::uint64_t k_second = 1000 * k_millisecond;
constexpr std::uint64_t k_minute = 60 * k_second;
constexpr std::uint64_t k_hour = 60 * k_minute;
constexpr std::uint64_t k_day = 24 * k_hour;
// The magnitude of the most negative duration; positive ones stop one below it.
constexpr std::uint64_t k_max_magnitude = std::uint64_t{1} << 63;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::unexpected<Error> invalid_duration(std::string_view text) {
  return fail("time: invalid duration " + quote_text(text));
}

// Applies a sign to a magnitude of at most 2^63, failing when the result does not fit.
Result<Duration> signed_duration(std::uint64_t magnitude, bool negative, std::string_view text) {
  if (negative) {
    // Exactly 2^63 passes here but not below: the signed range reaches one further down than up.
    // Subtracting from 0 in unsigned arithmetic turns it into the bit pattern of the lowest value
    // without a signed overflow.
    if (magnitude > k_max_magnitude) return invalid_duration(text);
    return Duration(static_cast<std::int64_t>(0 - magnitude));
  }
  if (magnitude >= k_max_magnitude) return invalid_duration(text);
  return Duration(static_cast<std::int64_t>(magnitude));
}

std::uint64_t unit_size(std::string_view unit) {
  if (unit == "ns") return k_nanosecond;
  // Unicode has two look-alike letters for micro, the micro sign and the Greek mu; both are
  // accepted along with plain "us".
  if (unit == "us" || unit == "\u00B5s" || unit == "\u03BCs") return k_microsecond;
  if (unit == "ms") return k_millisecond;
  if (unit == "s") return k_second;
  if (unit == "m") return k_minute;
  if (unit == "h") return k_hour;
  // Zero means an unknown unit; the caller must test for it before it divides by the size.
  return 0;
}

// Whether the text is a plain decimal number: an optional sign, digits and an optional fraction.
bool is_decimal_number(std::string_view text) {
  std::size_t position = 0;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) ++position;
  std::size_t digits = 0;
  while (position < text.size() && is_digit(text[position])) ++position, ++digits;
  if (position < text.size() && text[position] == '.') {
    ++position;
    while (position < text.size() && is_digit(text[position])) ++position, ++digits;
  }
  // Digits on either side of the point count, so "5." and ".5" pass while "", "+" and "." do not.
  return digits > 0 && position == text.size();
}

// A decimal number of milliseconds, computed in integers so that "1.5" is exactly 1.5 ms.
Result<Duration> parse_milliseconds(std::string_view text) {
  // Needs text that is_decimal_number has accepted: the first character is read without an empty
  // check, and whatever follows the point is taken as a digit.
  std::size_t position = 0;
  bool negative = false;
  if (text[position] == '+' || text[position] == '-') negative = text[position++] == '-';
  std::uint64_t whole = 0;
  for (; position < text.size() && is_digit(text[position]); ++position) {
    whole = whole * 10 + static_cast<std::uint64_t>(text[position] - '0');
    // Stopping at 9223372036854 keeps the next step's multiplication by 10, and the final one by a
    // million, within 64 unsigned bits. The fraction can still push the sum past 2^63, which
    // signed_duration catches.
    if (whole > k_max_magnitude / k_millisecond) return invalid_duration(text);
  }
  std::uint64_t fraction = 0;
  std::uint64_t scale = k_millisecond;
  if (position < text.size() && text[position] == '.') {
    // Digits beyond nanosecond precision are dropped.
    for (++position; position < text.size(); ++position) {
      if (scale == 1) continue;
      // Each digit is worth a tenth of the one before. For "1.5" the scale drops from 1000000 to
      // 100000, the 5 adds 500000, and the result is 1500000 ns. After six digits the scale is 1
      // and nothing more is added.
      scale /= 10;
      fraction += static_cast<std::uint64_t>(text[position] - '0') * scale;
    }
  }
  return signed_duration(whole * k_millisecond + fraction, negative, text);
}

}  // namespace

Result<Duration> parse_plain_duration(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  // Zero is the one number that needs no unit, signed or not; the loop below would report a
  // missing unit.
  if (rest == "0") return Duration::zero();
  if (rest.empty()) return invalid_duration(text);

  std::uint64_t total = 0;
  while (!rest.empty()) {
    // Can fail only on the first pass, since the unit scan below stops at a digit, a point or the
    // end. A sign or space further in becomes part of the unit: "1h-5m" fails on the unknown unit
    // "h-".
    if (!(rest[0] == '.' || is_digit(rest[0]))) return invalid_duration(text);

    std::uint64_t whole = 0;
    std::size_t whole_digits = 0;
    for (; whole_digits < rest.size() && is_digit(rest[whole_digits]); ++whole_digits) {
      // Tested before multiplying, so that the product cannot wrap; the second test catches what
      // the added digit pushes over 2^63.
      if (whole > k_max_magnitude / 10) return invalid_duration(text);
      whole = whole * 10 + static_cast<std::uint64_t>(rest[whole_digits] - '0');
      if (whole > k_max_magnitude) return invalid_duration(text);
    }
    rest.remove_prefix(whole_digits);

    std::uint64_t fraction = 0;
    // Ten to the power of the fraction digits kept, so that fraction / fraction_scale is the part
    // after the point.
    double fraction_scale = 1;
    std::size_t fraction_digits = 0;
    bool fraction_overflowed = false;
    if (!rest.empty() && rest[0] == '.') {
      rest.remove_prefix(1);
      for (; fraction_digits < rest.size() && is_digit(rest[fraction_digits]); ++fraction_digits) {
        // Digits that no longer fit cannot change the result at nanosecond precision.
        if (fraction_overflowed) continue;
        // Leaves room for one more digit of up to 9. Once it fails, the loop still counts the
        // remaining digits, because they must be cut from the text before the unit is read.
        if (fraction > (k_max_magnitude - 9) / 10) {
          fraction_overflowed = true;
          continue;
        }
        fraction = fraction * 10 + static_cast<std::uint64_t>(rest[fraction_digits] - '0');
        fraction_scale *= 10;
      }
      rest.remove_prefix(fraction_digits);
    }
    // A lone point such as ".s" has no number in it, while "1.s" and ".5s" are fine.
    if (whole_digits == 0 && fraction_digits == 0) return invalid_duration(text);

    std::size_t unit_length = 0;
    while (unit_length < rest.size() && rest[unit_length] != '.' && !is_digit(rest[unit_length])) ++unit_length;
    if (unit_length == 0) return fail("time: missing unit in duration " + quote_text(text));
    std::string_view unit = rest.substr(0, unit_length);
    rest.remove_prefix(unit_length);
    const std::uint64_t size = unit_size(unit);
    if (size == 0) return fail("time: unknown unit " + quote_text(unit) + " in duration " + quote_text(text));

    // Dividing the limit by the size tells whether the product below would exceed 2^63 without
    // computing it.
    if (whole > k_max_magnitude / size) return invalid_duration(text);
    std::uint64_t value = whole * size;
    if (fraction > 0) {
      // For "1.5h" the fraction is 5 and its scale 10, so this adds 5 * (3600000000000 / 10) ns,
      // which is 30 minutes. The cast drops any part of a nanosecond.
      value += static_cast<std::uint64_t>(static_cast<double>(fraction) * (static_cast<double>(size) / fraction_scale));
      if (value > k_max_magnitude) return invalid_duration(text);
    }
    total += value;
    if (total > k_max_magnitude) return invalid_duration(text);
  }
  return signed_duration(total, negative, text);
}

Result<Duration> parse_duration(std::string_view text) {
  if (is_decimal_number(text)) return parse_milliseconds(text);

  // No ordinary unit contains a "d", so the first one can only end a day count.
  const std::size_t day_end = text.find('d');
  if (day_end == std::string_view::npos) return parse_plain_duration(text);

  std::string_view day_text = text.substr(0, day_end);
  bool negative = false;
  if (!day_text.empty() && (day_text[0] == '+' || day_text[0] == '-')) {
    negative = day_text[0] == '-';
    day_text.remove_prefix(1);
  }
  if (day_text.empty()) return invalid_duration(text);
  std::uint64_t days = 0;
  // Only whole days are read: the point in "1.5d" is refused here, as is a unit placed before the
  // days, as in "2h1d".
  for (char c : day_text) {
    if (!is_digit(c)) return invalid_duration(text);
    days = days * 10 + static_cast<std::uint64_t>(c - '0');
    // The quotient is 106751 days, the most that fit in the range.
    if (days > k_max_magnitude / k_day) return invalid_duration(text);
  }

  std::uint64_t rest = 0;
  if (day_end + 1 < text.size()) {
    Result<Duration> rest_duration = parse_plain_duration(text.substr(day_end + 1));
    if (!rest_duration) return rest_duration;
    // The sign belongs in front of the whole text, so "1d-2h" is refused.
    if (rest_duration->count() < 0) return fail(format_message("invalid time format '%s'", {text}));
    rest = static_cast<std::uint64_t>(rest_duration->count());
  }
  // "-0d" is not a negative day count, so it does not negate what follows.
  negative = negative && days > 0;
  // The sign is applied after the sum: "-1d2h" is minus 26 hours, not minus 22.
  const std::uint64_t total = days * k_day + rest;
  if (total < rest) return invalid_duration(text);
  return signed_duration(total, negative, text);
}

std::string format_duration(Duration duration) {
  const std::int64_t count = duration.count();
  const bool negative = count < 0;
  // Negated as unsigned, because the lowest count has no positive counterpart in the signed type.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  if (magnitude == 0) return "0s";

  // The fraction of magnitude / 10^precision without trailing zeros, and the whole part.
  auto split_fraction = [](std::uint64_t value, int precision, std::string& fraction) {
    // Digits come off the low end, and nothing is kept until the first nonzero one; later zeros
    // stay. With precision 6, 1050000 gives the fraction ".05" and returns 1. An all-zero fraction
    // leaves the string empty.
    bool printing = false;
    std::string reversed;
    for (int digit = 0; digit < precision; ++digit) {
      const auto last = static_cast<char>('0' + value % 10);
      printing = printing || last != '0';
      if (printing) reversed.push_back(last);
      value /= 10;
    }
    if (printing) fraction = "." + std::string(reversed.rbegin(), reversed.rend());
    return value;
  };

  std::string text = negative ? "-" : "";
  std::string fraction;
  // Below one second a single unit is used, the largest that leaves a nonzero whole part: 1500 ns
  // prints as "1.5µs".
  if (magnitude < k_second) {
    if (magnitude < k_microsecond) return text + std::to_string(magnitude) + "ns";
    const bool micro = magnitude < k_millisecond;
    const std::uint64_t whole = split_fraction(magnitude, micro ? 3 : 6, fraction);
    return text + std::to_string(whole) + fraction + (micro ? "\u00B5s" : "ms");
  }
  const std::uint64_t seconds = split_fraction(magnitude, 9, fraction);
  const std::uint64_t minutes = seconds / 60;
  const std::uint64_t hours = minutes / 60;
  if (hours > 0) text += std::to_string(hours) + "h";
  // This is the total number of minutes, so it is nonzero whenever there are hours; that is why
  // 3600 seconds print as "1h0m0s" and not "1h0s".
  if (minutes > 0) text += std::to_string(minutes % 60) + "m";
  return text + std::to_string(seconds % 60) + fraction + "s";
}

Result<Duration> duration_from_json(const nlohmann::json& value) {
  auto not_valid = [&] { return fail(format_message("'%s' is not a valid duration value", {dump_json(value)})); };
  if (value.is_string()) return parse_duration(value.get_ref<const std::string&>());
  // Must come before the signed test, as the library's is_number_integer also accepts unsigned
  // values, and a large one would not survive the conversion to a signed type.
  if (value.is_number_unsigned()) {
    const auto milliseconds = value.get<std::uint64_t>();
    if (milliseconds >= k_max_magnitude / k_millisecond) return not_valid();
    return Duration(static_cast<std::int64_t>(milliseconds * k_millisecond));
  }
  if (value.is_number_integer()) {
    const auto milliseconds = value.get<std::int64_t>();
    constexpr auto limit = static_cast<std::int64_t>(k_max_magnitude / k_millisecond);
    // Checked on both sides so that the signed multiplication below cannot overflow.
    if (milliseconds >= limit || milliseconds <= -limit) return not_valid();
    return Duration(milliseconds * static_cast<std::int64_t>(k_millisecond));
  }
  if (value.is_number_float()) {
    const double nanoseconds = value.get<double>() * static_cast<double>(k_millisecond);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!std::isfinite(nanoseconds) || std::fabs(nanoseconds) >= 0x1p63) return not_valid();
    // The range test has to come first, since converting a double that does not fit is undefined.
    // The cast cuts toward zero.
    return Duration(static_cast<std::int64_t>(nanoseconds));
  }
  // Null, booleans, arrays and objects end up here.
  return not_valid();
}

}  // namespace vexa::base

/*
 * Turns integers, floats and durations into zero-padded text whose width comes from a companion
 * maximum. The integer and float paths build a printf pattern from the maximum and hand it to
 * fmt::sprintf, so their width is a lower bound and a longer value widens the text. The duration
 * path fills a fixed digit template and keeps as much of its right end as the larger of value and
 * maximum needs. The functions share no state and can be called in any order.
 */
#include "ui/fixed_width_text.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <cmath>
#include <cstdlib>

namespace vexa::ui {

namespace {

int decimal_digits(std::int64_t value) {
  // Counted on the unsigned magnitude, so the smallest int64 does not overflow.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  int digits = 1;
  while (magnitude >= 10) {
    magnitude /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

// The minus sign takes a column of its own, so a maximum of -100 gives "%04d".
std::string fixed_length_int_format(std::int64_t max) {
  int width = decimal_digits(max) + (max < 0 ? 1 : 0);
  return fmt::format("%0{}d", width);
}

std::string fixed_length_int(std::int64_t value, std::int64_t max) {
  return fmt::sprintf(fixed_length_int_format(max), value);
}

// Starts from one integer digit and adds a column for a negative maximum. For 250 with precision
// 1, the logarithm step adds 2, so the length is 3 and the result is "%05.1f". An infinite or NaN
// maximum skips that step and keeps one digit.
std::string fixed_length_float_format(double max, int precision) {
  int length = 1;
  if (max < 0) ++length;
  const double magnitude = std::fabs(max);
  if (magnitude >= 10 && std::isfinite(magnitude)) {
    // Natural logarithm times log10(e) rather than log10: it can land just below an exact power of
    // ten, and existing column widths depend on this exact formula.
    length += static_cast<int>(std::log(magnitude) * 0.4342944819032518);
  }
  if (precision < 0) precision = 0;
  const int total = precision > 0 ? length + precision + 1 : length;
  return fmt::format("%0{}.{}f", total, precision);
}

std::string fixed_length_float(double value, double max, int precision) {
  return fmt::sprintf(fixed_length_float_format(max, precision), value);
}

std::string fixed_length_duration(std::chrono::nanoseconds duration, std::chrono::nanoseconds max) {
  using std::chrono::nanoseconds;
  constexpr std::int64_t k_tenth = 100'000'000;
  constexpr std::int64_t k_second = 10 * k_tenth;
  constexpr std::int64_t k_minute = 60 * k_second;
  constexpr std::int64_t k_hour = 60 * k_minute;
  constexpr std::int64_t k_day = 24 * k_hour;

  auto magnitude = [](std::int64_t count) -> std::uint64_t {
    return count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  };
  // Halves round away from zero; the magnitudes are unsigned so the extremes do not overflow.
  auto round_to_tenths = [](std::uint64_t count) { return (count / k_tenth + (count % k_tenth >= k_tenth / 2)); };
  std::uint64_t value = magnitude(duration.count());
  // Raising the limit to the value lets a duration beyond the maximum widen the text instead of
  // losing its leading units. Both are magnitudes, so the text carries no sign.
  std::uint64_t limit = std::max(magnitude(max.count()), value);
  const std::uint64_t tenths = round_to_tenths(value);
  const std::uint64_t limit_tenths = round_to_tenths(limit);

  std::string pattern = "000000d00h00m00.0s";
  auto put_digit = [&](std::size_t position, std::uint64_t digit) {
    pattern[position] = static_cast<char>('0' + digit);
  };
  put_digit(16, tenths % 10);
  std::uint64_t seconds = tenths / 10;
  put_digit(14, seconds % 60 % 10);
  put_digit(13, seconds % 60 / 10);
  std::uint64_t minutes = seconds / 60;
  put_digit(11, minutes % 60 % 10);
  put_digit(10, minutes % 60 / 10);
  std::uint64_t hours = minutes / 60;
  put_digit(8, hours % 24 % 10);
  put_digit(7, hours % 24 / 10);
  std::uint64_t days = hours / 24;
  // An int64 of nanoseconds holds at most 106751 days, which fits the six day digits. The break at
  // 0 keeps the unsigned position from wrapping.
  for (std::size_t position = 5; days > 0; --position) {
    put_digit(position, days % 10);
    days /= 10;
    if (position == 0) break;
  }

  // The width follows the rounded limit: 9.96 s rounds to 10.0 s and so needs the five columns of
  // "10.0s", not four.
  const std::uint64_t limit_ns = limit_tenths * k_tenth;
  std::size_t length;
  if (limit_ns < 10 * k_second) {
    length = 4;
  } else if (limit_ns < k_minute) {
    length = 5;
  } else if (limit_ns < 10 * k_minute) {
    length = 7;
  } else if (limit_ns < k_hour) {
    length = 8;
  } else if (limit_ns < 10 * k_hour) {
    length = 10;
  } else if (limit_ns < k_day) {
    length = 11;
  } else {
    length = 13;
    // One more column for each day digit beyond the first: 250 days gives 25, then 2, so the
    // length is 15.
    for (std::uint64_t tens_of_days = limit_ns / (10 * k_day); tens_of_days > 0; tens_of_days /= 10) ++length;
    length = std::min<std::size_t>(length, pattern.size());
  }
  return pattern.substr(pattern.size() - length);
}

}  // namespace vexa::ui

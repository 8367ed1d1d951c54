/*
 * Converts between text, exact GMP rationals and integers, so that fractions such as 1/3 are kept
 * without floating-point error. Parsing checks the characters itself before GMP sees them and
 * reports bad text as an empty optional. The results are in lowest terms, which the formatting and
 * rounding functions count on.
 */
#include "scenarios/rational.h"

#include <climits>

namespace vexa::scenarios {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  // Empty text fails here; the decimal branch of parse_rational tests for emptiness itself, since
  // one side of the point may be missing.
  if (text.empty()) return false;
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Splits an optional leading sign off the text.
std::string_view strip_sign(std::string_view text, bool& negative) {
  negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  return text;
}

mpz_class integer_from_digits(std::string_view digits) {
  // Lets ".5" and "5." read the missing side as zero; GMP refuses an empty string.
  if (digits.empty()) return 0;
  // The explicit base keeps leading zeros decimal: "010" is ten, not octal eight.
  return mpz_class(std::string(digits), 10);
}

}  // namespace

std::optional<mpq_class> parse_rational(std::string_view text) {
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    bool negative = false;
    const std::string_view numerator = strip_sign(text.substr(0, slash), negative);
    const std::string_view denominator = text.substr(slash + 1);
    // The sign was stripped from the numerator alone, so "-1/3" passes and "1/-3" is refused.
    if (!all_digits(numerator) || !all_digits(denominator)) return std::nullopt;
    mpz_class denominator_value = integer_from_digits(denominator);
    if (denominator_value == 0) return std::nullopt;
    mpz_class numerator_value = integer_from_digits(numerator);
    if (negative) numerator_value = -numerator_value;
    mpq_class result(numerator_value, denominator_value);
    // GMP expects canonical operands in arithmetic and comparisons; "2/4" becomes 1/2.
    result.canonicalize();
    return result;
  }

  bool negative = false;
  const std::string_view unsigned_text = strip_sign(text, negative);
  const auto point = unsigned_text.find('.');
  const std::string_view whole = unsigned_text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : unsigned_text.substr(point + 1);
  // Refuses "", "-" and ".", which have no digit at all.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if ((!whole.empty() && !all_digits(whole)) || (!fraction.empty() && !all_digits(fraction))) return std::nullopt;

  mpz_class denominator;
  // One power of ten per fraction digit: "0.25" gives (0 * 100 + 25) / 100, reduced to 1/4.
  // Without a fraction the denominator is 1.
  mpz_ui_pow_ui(denominator.get_mpz_t(), 10, fraction.size());
  mpz_class numerator = integer_from_digits(whole) * denominator + integer_from_digits(fraction);
  if (negative) numerator = -numerator;
  mpq_class result(numerator, denominator);
  result.canonicalize();
  return result;
}

std::string rational_to_string(const mpq_class& value) {
  if (value.get_den() == 1) return value.get_num().get_str();
  return value.get_num().get_str() + "/" + value.get_den().get_str();
}

std::string rational_to_decimal_text(const mpq_class& value) {
  const bool negative = value < 0;
  const mpq_class magnitude = abs(value);
  // Hundredths, rounded half away from zero.
  mpz_class hundredths;
  mpz_class remainder;
  const mpz_class scaled_numerator = magnitude.get_num() * 100;
  mpz_fdiv_qr(hundredths.get_mpz_t(), remainder.get_mpz_t(), scaled_numerator.get_mpz_t(), magnitude.get_den_mpz_t());
  // For -1/8 the magnitude gives 100 / 8 = 12, remainder 4; twice 4 reaches 8, so the text is
  // "-0.13".
  if (2 * remainder >= magnitude.get_den()) ++hundredths;
  const mpz_class whole = hundredths / 100;
  const mpz_class cents = hundredths % 100;
  // A tiny negative value that rounds to zero prints "0.00", without a sign.
  std::string text = negative && hundredths != 0 ? "-" : "";
  text += whole.get_str();
  text += '.';
  text += cents < 10 ? "0" + cents.get_str() : cents.get_str();
  return text;
}

mpz_class round_half_up(const mpq_class& value) {
  mpz_class quotient;
  mpz_class remainder;
  // Floor division keeps the remainder non-negative for negative values too: -5/2 gives -3,
  // remainder 1, and the half lifts it to -2.
  mpz_fdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), value.get_num_mpz_t(), value.get_den_mpz_t());
  if (2 * remainder >= value.get_den()) ++quotient;
  return quotient;
}

std::optional<std::int64_t> to_int64(const mpz_class& value) {
  static_assert(sizeof(long) == sizeof(std::int64_t), "GMP's signed long must be 64 bits wide");
  if (!value.fits_slong_p()) return std::nullopt;
  return static_cast<std::int64_t>(value.get_si());
}

}  // namespace vexa::scenarios

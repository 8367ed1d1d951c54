#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::scenarios {

// Reads an exact rational: an integer ("2"), a decimal ("0.25", ".5") or a fraction ("1/3"), each
// with an optional sign before the first digit. Nothing else is accepted, not even blanks.
std::optional<mpq_class> parse_rational(std::string_view text);

// Lowest terms, "1/3", or the integer alone when the denominator is 1.
std::string rational_to_string(const mpq_class& value);

// A decimal with two digits after the point, halves rounded away from zero: the form used in messages.
std::string rational_to_decimal_text(const mpq_class& value);

// The nearest integer, halves rounded up.
mpz_class round_half_up(const mpq_class& value);

// The value when it fits a signed 64-bit integer.
std::optional<std::int64_t> to_int64(const mpz_class& value);

}  // namespace vexa::scenarios

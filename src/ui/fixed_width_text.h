#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vexa::ui {

// Texts of a constant width, so that progress columns do not jump between redraws.

// An integer zero-padded to the digit count of `max` (plus one for a negative max): 7 of 100 is "007".
std::string fixed_length_int(std::int64_t value, std::int64_t max);
// The printf format of the same: "%03d" for 100.
std::string fixed_length_int_format(std::int64_t max);
// A float zero-padded to the width `max` needs, with `precision` decimals.
std::string fixed_length_float(double value, double max, int precision);
std::string fixed_length_float_format(double max, int precision);
// A duration cut to the units `max` needs, tenths of a second included: 65.3 s of 5 min is "1m05.3s".
std::string fixed_length_duration(std::chrono::nanoseconds duration, std::chrono::nanoseconds max);

}  // namespace vexa::ui

#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vexa::base {

// A signed 64-bit count of nanoseconds.
using Duration = std::chrono::nanoseconds;

// Reads the duration text of options: a bare decimal number is milliseconds ("500", "1.5"); a text
// with a "d" is whole days followed by an optional non-negative ordinary duration ("1d2h"; a
// negative day count negates the whole result); anything else is an ordinary duration ("1h30m").
Result<Duration> parse_duration(std::string_view text);

// Reads only the ordinary form: an optionally signed sequence of decimal numbers, each with one of
// the units ns, us (µs), ms, s, m, h. No days and no bare numbers, except "0".
Result<Duration> parse_plain_duration(std::string_view text);

// Prints hours-minutes-seconds form: "0s", "500ms", "1.5s", "1m30s", "1h0m0s", "-1m30s".
std::string format_duration(Duration duration);

// Reads a JSON duration: duration text or a number of milliseconds (fractions allowed).
Result<Duration> duration_from_json(const nlohmann::json& value);

}  // namespace vexa::base

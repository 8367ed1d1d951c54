#pragma once

#include <string>

#include "metrics/sample.h"

namespace vexa::output {

enum class FractionDigits : std::uint8_t {
  // Whole seconds only.
  none,
  // Up to nine digits, trailing zeros dropped (none at all on a whole second).
  up_to_nanoseconds,
};

// Appends the time in RFC 3339 form in UTC, such as "2024-01-01T00:00:01.25Z". Sample times
// carry no zone, so results are written in UTC whatever the machine's zone.
void append_rfc3339(std::string& out, metrics::SampleTime time, FractionDigits fraction);

}  // namespace vexa::output

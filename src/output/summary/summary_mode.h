#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace vexa::output::summary {

// How much the end-of-test summary keeps; the number is the stored value.
enum class SummaryMode : std::uint8_t {
  compact = 0,
  // Also keeps results per scenario and per group and shows the detailed HTTP timings.
  full = 1,
  // No summary output at all.
  disabled = 2,
};

// "compact", "full", "disabled"; "[INVALID]" for a number outside the three.
std::string_view to_string(SummaryMode mode);
// Exactly the three names; anything else is "invalid summary mode".
base::Result<SummaryMode> parse_summary_mode(std::string_view text);

}  // namespace vexa::output::summary

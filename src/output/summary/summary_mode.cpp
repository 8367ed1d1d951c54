/*
 * Converts the summary mode to its name and back; parsing neither trims nor ignores case, so
 * "Full" is an error, as is the "[INVALID]" that to_string can return.
 */
#include "output/summary/summary_mode.h"

namespace vexa::output::summary {

std::string_view to_string(SummaryMode mode) {
  switch (mode) {
    case SummaryMode::compact: return "compact";
    case SummaryMode::full: return "full";
    case SummaryMode::disabled: return "disabled";
  }
  return "[INVALID]";
}

base::Result<SummaryMode> parse_summary_mode(std::string_view text) {
  if (text == "compact") return SummaryMode::compact;
  if (text == "full") return SummaryMode::full;
  if (text == "disabled") return SummaryMode::disabled;
  return base::fail("invalid summary mode");
}

}  // namespace vexa::output::summary

#pragma once

#include <cstdint>
#include <string>

#include "base/duration.h"
#include "ui/progress_bar.h"

namespace vexa::scheduler {

// The time column of looping and arrival-rate executors: the fixed-width elapsed time over the
// regular duration, or the duration alone (with a full bar) once it has passed.
struct ElapsedProgress {
  double fraction = 0;
  std::string text;
};
// How the regular duration is printed after the elapsed time.
enum class RegularDurationText : std::uint8_t { plain, fixed_width };
ElapsedProgress elapsed_progress(base::Duration elapsed, base::Duration regular_duration,
                                 RegularDurationText style = RegularDurationText::plain);

// "busy/total VUs" with both numbers zero-padded to the digits of max.
std::string vu_count_text(std::int64_t count, std::int64_t total, std::int64_t max);

}  // namespace vexa::scheduler

/*
 * Builds the time and VU texts of a progress line, with the changing numbers padded to the width
 * of their upper limit.
 */
#include "scheduler/ramping_progress_texts.h"

#include "ui/fixed_width_text.h"

namespace vexa::scheduler {

ElapsedProgress elapsed_progress(base::Duration elapsed, base::Duration regular_duration, RegularDurationText style) {
  if (elapsed > regular_duration) return {1.0, base::format_duration(regular_duration)};
  // Stays 1 for a regular duration of 0, which avoids a division by zero; otherwise 15 s of 60 s
  // gives 0.25.
  double fraction = 1.0;
  if (regular_duration > base::Duration(0)) {
    fraction = static_cast<double>(elapsed.count()) / static_cast<double>(regular_duration.count());
  }
  const std::string total = style == RegularDurationText::fixed_width
                                ? ui::fixed_length_duration(regular_duration, regular_duration)
                                : base::format_duration(regular_duration);
  return {fraction, ui::fixed_length_duration(elapsed, regular_duration) + "/" + total};
}

std::string vu_count_text(std::int64_t count, std::int64_t total, std::int64_t max) {
  return ui::fixed_length_int(count, max) + "/" + ui::fixed_length_int(total, max) + " VUs";
}

}  // namespace vexa::scheduler

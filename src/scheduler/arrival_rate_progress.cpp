/*
 * Formats the live figures of an arrival-rate run for display and turns a rate into the time
 * between iterations.
 */
#include "scheduler/arrival_rate_progress.h"

#include <algorithm>

#include "scheduler/ramping_progress_texts.h"
#include "ui/fixed_width_text.h"

namespace vexa::scheduler {

ui::ProgressReport arrival_rate_progress(const ArrivalRateVuCounts& counts, base::Duration elapsed,
                                         base::Duration regular_duration, double rate_per_second,
                                         double max_rate_per_second) {
  const ElapsedProgress time = elapsed_progress(elapsed, regular_duration);
  // The two counters are loaded one after the other without a lock, so they can stem from slightly
  // different moments.
  return ui::ProgressReport{
      std::min(1.0, time.fraction),
      {vu_count_text(counts.busy.load(), counts.activated.load(), counts.max), time.text,
       ui::fixed_length_float(rate_per_second, max_rate_per_second, 2) + " iters/s"},
  };
}

std::int64_t arrival_rate_gap(double rate_per_nanosecond) {
  // Also keeps the division below from reaching infinity, which has no valid integer conversion.
  if (rate_per_nanosecond <= 0) return 0;
  // A rate of 0.4 per nanosecond gives 2.5, truncated to 2.
  return static_cast<std::int64_t>(1.0 / rate_per_nanosecond);
}

}  // namespace vexa::scheduler

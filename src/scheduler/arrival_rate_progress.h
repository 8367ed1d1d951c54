#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/clock.h"
#include "base/duration.h"
#include "ui/progress_bar.h"

namespace vexa::scheduler {

// The VU figures of an arrival-rate run. Shared with the progress function, which may outlive the run.
struct ArrivalRateVuCounts {
  std::atomic<std::int64_t> busy{0};
  std::atomic<std::int64_t> activated{0};
  std::int64_t max = 0;
};

// The progress report of an arrival-rate run: busy and activated VUs, the time against the
// regular duration, and the rate shown in the width that max_rate_per_second needs.
ui::ProgressReport arrival_rate_progress(const ArrivalRateVuCounts& counts, base::Duration elapsed,
                                         base::Duration regular_duration, double rate_per_second,
                                         double max_rate_per_second);

// The gap between iterations at a rate in iterations per nanosecond, truncated; 0 for no rate.
std::int64_t arrival_rate_gap(double rate_per_nanosecond);

}  // namespace vexa::scheduler

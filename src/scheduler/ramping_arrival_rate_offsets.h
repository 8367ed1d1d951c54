#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/duration.h"
#include "scenarios/execution_tuple.h"

namespace vexa::scheduler {

// One leg of a rate curve: move linearly to `target_rate` (iterations per nanosecond) over `duration`.
struct RateStage {
  base::Duration duration{0};
  double target_rate = 0;
};

// The start offsets of this instance's members of the whole test's iteration stream under a rate
// curve: member i (1-based) starts when the area under the curve reaches i. Computed lazily, one
// offset per call, so that a long test never holds its whole schedule in memory.
class RampingArrivalRateOffsets {
 public:
  RampingArrivalRateOffsets(double start_rate, std::vector<RateStage> stages, scenarios::StripedOffsets striped);

  // The next offset from the schedule's start, or empty when the stages are over.
  std::optional<base::Duration> next();

 private:
  void begin_stage();
  double step_to_next_member();

  std::vector<RateStage> m_stages;
  std::vector<std::int64_t> m_member_steps;
  std::size_t m_step_cursor = 0;
  std::size_t m_stage = 0;
  bool m_stage_begun = false;
  // The 1-based global number of the next member, and the curve's area at the stage's start and end.
  double m_member = 0;
  double m_done = 0;
  double m_end = 0;
  double m_stage_start = 0;
  double m_from = 0;
  double m_to = 0;
  double m_duration = 0;
};

}  // namespace vexa::scheduler

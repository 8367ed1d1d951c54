/*
 * Walks the rate stages and gives the moment at which the area under the curve reaches each
 * member's number. A member that the current stage does not reach is kept for the next one, with
 * area, time and rate carried over.
 */
#include "scheduler/ramping_arrival_rate_offsets.h"

#include <cmath>
#include <stdexcept>

namespace vexa::scheduler {

RampingArrivalRateOffsets::RampingArrivalRateOffsets(double start_rate, std::vector<RateStage> stages,
                                                     scenarios::StripedOffsets striped)
    : m_stages(std::move(stages)),
      m_member_steps(std::move(striped.offsets)),
      m_member(static_cast<double>(striped.start + 1)),
      m_from(start_rate) {
  if (m_member_steps.empty()) throw std::logic_error("rate offsets need striping offsets");
}

// Cycles through the steps: a start of 0 with steps 2 and 3 gives members 1, 3, 6, 8.
double RampingArrivalRateOffsets::step_to_next_member() {
  const std::int64_t step = m_member_steps[m_step_cursor];
  m_step_cursor = (m_step_cursor + 1) % m_member_steps.size();
  return static_cast<double>(step);
}

void RampingArrivalRateOffsets::begin_stage() {
  const RateStage& stage = m_stages[m_stage];
  m_to = stage.target_rate;
  m_duration = static_cast<double>(stage.duration.count());
  if (m_from != m_to) {
    m_end += m_duration * ((m_to - m_from) / 2 + m_from);
  } else {
    m_end += m_duration * m_to;
  }
  m_stage_begun = true;
}

std::optional<base::Duration> RampingArrivalRateOffsets::next() {
  while (m_stage < m_stages.size()) {
    if (!m_stage_begun) begin_stage();
    if (m_member <= m_end) {
      double offset = 0;
      if (m_from != m_to) {
        // Solves from * x + (to - from) * x^2 / (2 * D) = member - done for x within the stage.
        double under_root = m_duration * (m_from * m_from * m_duration + 2 * (m_member - m_done) * (m_to - m_from));
        if (under_root < 0) under_root = 0;
        // From 0 to 2 over 4, member 1: under_root is 4 * (2 * 1 * 2) = 16, so x is (0 - 4) / (0 -
        // 2) = 2.
        offset = (m_from * m_duration - std::sqrt(under_root)) / (m_from - m_to);
      } else {
        // m_to is not 0 here: a stage at rate 0 adds no area, so the waiting member stays above
        // m_end.
        offset = (m_member - m_done) / m_to;
      }
      m_member += step_to_next_member();
      return base::Duration(static_cast<std::int64_t>(m_stage_start + offset));
    }
    m_done = m_end;
    m_from = m_to;
    m_stage_start += m_duration;
    ++m_stage;
    m_stage_begun = false;
  }
  return std::nullopt;
}

}  // namespace vexa::scheduler

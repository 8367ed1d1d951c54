/*
 * Merges two time-ordered lists of steps into one sequence of slot starts, graceful stops and hard
 * stops. The list positions and both slot counts live in the walk object, so the graceful walk
 * goes on from where the raw walk stopped and has to come second. Waiting is left to the caller's
 * function; when it returns false, the step it waited for is not applied.
 */
#include "scheduler/ramping_vus_step_walk.h"

#include <algorithm>

namespace vexa::scheduler {

RampingVusStepWalk::RampingVusStepWalk(const std::vector<scenarios::ExecutionStep>& raw_steps,
                                       const std::vector<scenarios::ExecutionStep>& graceful_steps,
                                       RampingVuSlots& slots)
    : m_raw_steps(raw_steps), m_graceful_steps(graceful_steps), m_slots(slots) {}

bool RampingVusStepWalk::walk_raw_steps(const StepWaiter& wait) {
  while (m_raw < m_raw_steps.size()) {
    if (m_graceful < m_graceful_steps.size() &&
        m_graceful_steps[m_graceful].time_offset < m_raw_steps[m_raw].time_offset) {
      if (!wait(m_graceful_steps[m_graceful].time_offset)) return false;
      apply_max_allowed(m_graceful_steps[m_graceful++]);
    } else {
      if (!wait(m_raw_steps[m_raw].time_offset)) return false;
      apply_scheduled(m_raw_steps[m_raw++]);
    }
  }
  return true;
}

bool RampingVusStepWalk::walk_remaining_graceful_steps(const StepWaiter& wait) {
  while (m_graceful < m_graceful_steps.size()) {
    if (!wait(m_graceful_steps[m_graceful].time_offset)) return false;
    apply_max_allowed(m_graceful_steps[m_graceful++]);
  }
  return true;
}

void RampingVusStepWalk::apply_scheduled(const scenarios::ExecutionStep& step) {
  // The graceful steps plan at least as many VUs as the raw ones, so this never cuts a step.
  const std::size_t planned = std::min(static_cast<std::size_t>(step.planned_vus), m_slots.size());
  while (m_scheduled < planned) {
    // A VU that cannot be taken ends the scenario; further slots would only wait in vain.
    if (m_slots.ended()) return;
    m_slots.start(m_scheduled);
    ++m_scheduled;
  }
  // Going from 5 to 3 stops slot 4, then slot 3, so the scheduled slots stay 0 up to m_scheduled -
  // 1.
  while (m_scheduled > planned) {
    --m_scheduled;
    m_slots.graceful_stop(m_scheduled);
  }
}

void RampingVusStepWalk::apply_max_allowed(const scenarios::ExecutionStep& step) {
  const std::size_t planned = std::min(static_cast<std::size_t>(step.planned_vus), m_slots.size());
  while (m_max_allowed > planned) {
    --m_max_allowed;
    m_slots.hard_stop(m_max_allowed);
  }
  // A higher limit starts nothing; it is remembered so that a later drop knows which slots to
  // stop.
  m_max_allowed = planned;
}

}  // namespace vexa::scheduler

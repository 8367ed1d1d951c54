#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "base/duration.h"
#include "scenarios/execution_step.h"

namespace vexa::scheduler {

// The VU slots of a ramping-vus run as the step walk drives them, slot 0 first.
class RampingVuSlots {
 public:
  virtual ~RampingVuSlots() = default;
  virtual std::size_t size() const = 0;
  // True once no further slot should be started (the scenario ended).
  virtual bool ended() const = 0;
  virtual void start(std::size_t slot) = 0;
  virtual void graceful_stop(std::size_t slot) = 0;
  virtual void hard_stop(std::size_t slot) = 0;
};

// Waits until the offset from the run's start; false when the walk must end first.
using StepWaiter = std::function<bool(base::Duration offset)>;

// Walks the raw steps (the scheduled VU count: starts and graceful stops) and the graceful steps
// (the most VUs allowed: hard stops) in time order. At equal offsets the raw step comes first, so
// a VU ramped down without a grace period is stopped gracefully and at once hard.
class RampingVusStepWalk {
 public:
  RampingVusStepWalk(const std::vector<scenarios::ExecutionStep>& raw_steps,
                     const std::vector<scenarios::ExecutionStep>& graceful_steps, RampingVuSlots& slots);

  // Every raw step, with the graceful steps due before each; false when a wait ended the walk.
  bool walk_raw_steps(const StepWaiter& wait);
  // The graceful steps left after the last raw one; false when a wait ended the walk.
  bool walk_remaining_graceful_steps(const StepWaiter& wait);

 private:
  void apply_scheduled(const scenarios::ExecutionStep& step);
  void apply_max_allowed(const scenarios::ExecutionStep& step);

  const std::vector<scenarios::ExecutionStep>& m_raw_steps;
  const std::vector<scenarios::ExecutionStep>& m_graceful_steps;
  RampingVuSlots& m_slots;
  std::size_t m_raw = 0;
  std::size_t m_graceful = 0;
  // Each list keeps its own running count of slots.
  std::size_t m_scheduled = 0;
  std::size_t m_max_allowed = 0;
};

}  // namespace vexa::scheduler

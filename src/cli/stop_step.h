#pragma once

#include <functional>
#include <utility>

namespace vexa::cli {

// One step of a run's take-down: the function it was armed with runs once, when the step is
// destroyed; a step never armed does nothing. Steps held as members therefore run in reverse
// declaration order, after everything declared later has stopped.
class StopStep {
 public:
  StopStep() = default;
  ~StopStep() {
    if (m_stop) m_stop();
  }
  StopStep(const StopStep&) = delete;
  StopStep& operator=(const StopStep&) = delete;

  void arm(std::function<void()> stop) { m_stop = std::move(stop); }

 private:
  std::function<void()> m_stop;
};

}  // namespace vexa::cli

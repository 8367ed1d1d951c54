#pragma once

#include <atomic>

namespace vexa::scheduler {

// Whether the script asked for the test to be marked failed; set once, read by the scheduler and
// the run command when choosing the status and exit code.
class TestStatus {
 public:
  // True for the call that marked it.
  bool mark_failed() { return !m_failed.exchange(true, std::memory_order_acq_rel); }
  bool failed() const { return m_failed.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> m_failed{false};
};

}  // namespace vexa::scheduler

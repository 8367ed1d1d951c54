#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vexa::scheduler {

// Counts outstanding work and lets one thread wait until it is all done. Done may be called from
// any thread, including a VU's worker, and never blocks.
class WaitGroup {
 public:
  void add(std::int64_t count = 1) {
    std::lock_guard lock(m_mutex);
    m_count += count;
  }
  void done() {
    std::lock_guard lock(m_mutex);
    if (--m_count <= 0) m_zero.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_mutex);
    m_zero.wait(lock, [this] { return m_count <= 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_zero;
  std::int64_t m_count = 0;
};

}  // namespace vexa::scheduler

#pragma once

#include <mutex>

#include "base/clock.h"

namespace vexa::http {

// The test-wide request rate ("rps"): a token bucket with a burst of one and one token at start,
// shared by every VU. Thread-safe.
class RateLimiter {
 public:
  explicit RateLimiter(double requests_per_second, const base::Clock& clock = base::RealClock::instance());

  // Takes the next token: the time it becomes available (now or later). The caller waits until
  // then without blocking its thread.
  base::Clock::TimePoint reserve();

 private:
  const base::Clock* m_clock;
  base::Duration m_interval;
  std::mutex m_mutex;
  base::Clock::TimePoint m_next{};
  bool m_started = false;
};

}  // namespace vexa::http

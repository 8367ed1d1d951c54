#include "http/rate_limiter.h"

#include <algorithm>

namespace vexa::http {

RateLimiter::RateLimiter(double requests_per_second, const base::Clock& clock)
    : m_clock(&clock),
      m_interval(std::chrono::duration_cast<base::Duration>(
          std::chrono::duration<double>(1.0 / std::max(requests_per_second, 1e-9)))) {}

base::Clock::TimePoint RateLimiter::reserve() {
  std::lock_guard lock(m_mutex);
  const base::Clock::TimePoint now = m_clock->now();
  if (!m_started || m_next < now) {
    // The bucket holds one token at most: idle time does not build up a burst.
    m_started = true;
    m_next = now;
  }
  const base::Clock::TimePoint available = m_next;
  m_next += m_interval;
  return available;
}

}  // namespace vexa::http

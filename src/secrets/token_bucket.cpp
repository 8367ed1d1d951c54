/*
 * Limits the rate of calls by counting tokens that refill with elapsed time. The count may go
 * below zero: each caller takes its token at once and waits for its own debt, so callers queue
 * without a list.
 */
#include "secrets/token_bucket.h"

#include <algorithm>
#include <thread>

namespace vexa::secrets {

TokenBucket::TokenBucket(double tokens_per_second, std::int64_t burst, Clock::time_point start)
    : m_rate(tokens_per_second),
      m_burst(static_cast<double>(burst)),
      m_tokens(static_cast<double>(burst)),
      m_last(start) {}

TokenBucket::Clock::duration TokenBucket::reserve(Clock::time_point now) {
  std::lock_guard lock(m_mutex);
  // Threads may arrive with clock readings out of order; an older one adds nothing and does not
  // move m_last back.
  if (now > m_last) {
    const double elapsed = std::chrono::duration<double>(now - m_last).count();
    m_tokens = std::min(m_burst, m_tokens + elapsed * m_rate);
    m_last = now;
  }
  m_tokens -= 1;
  if (m_tokens >= 0) return Clock::duration::zero();
  // A token owed: the caller waits until the bucket has refilled it.
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(-m_tokens / m_rate));
}

void TokenBucket::wait() {
  const Clock::duration delay = reserve();
  if (delay > Clock::duration::zero()) std::this_thread::sleep_for(delay);
}

}  // namespace vexa::secrets

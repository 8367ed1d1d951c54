#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace vexa::secrets {

// A token-bucket rate limiter shared by every caller of one source: `rate` tokens a second, at most
// `burst` saved up, full at the start. Thread-safe.
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  TokenBucket(double tokens_per_second, std::int64_t burst, Clock::time_point start = Clock::now());

  // Takes a token (possibly one not there yet): how long the caller must wait before using it.
  Clock::duration reserve(Clock::time_point now = Clock::now());
  // Takes a token and sleeps until it is there; for background threads only.
  void wait();

 private:
  std::mutex m_mutex;
  double m_rate;
  double m_burst;
  double m_tokens;
  Clock::time_point m_last;
};

}  // namespace vexa::secrets

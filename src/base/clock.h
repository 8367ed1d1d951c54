#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/duration.h"

namespace vexa::base {

// The source of time, injected so that tests control it (SimClock) instead of sleeping.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using WallTimePoint = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time, for measuring intervals.
  virtual TimePoint now() const = 0;
  // Calendar time, for timestamps shown to people or written to results.
  virtual WallTimePoint wall_now() const = 0;
};

class RealClock final : public Clock {
 public:
  static RealClock& instance();

  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  WallTimePoint wall_now() const override { return std::chrono::system_clock::now(); }
};

// A clock that moves only when told to; both of its times move together. Safe to read and
// advance from several threads.
class SimClock final : public Clock {
 public:
  // Monotonic time starts at the steady clock's epoch; calendar time at the given instant.
  explicit SimClock(WallTimePoint wall_start = k_default_wall_start);

  TimePoint now() const override;
  WallTimePoint wall_now() const override;
  void advance(Duration step);

  // 2024-01-01T00:00:00Z: a fixed, recognisable start for tests.
  static constexpr WallTimePoint k_default_wall_start{std::chrono::seconds(1704067200)};

 private:
  WallTimePoint m_wall_start;
  std::atomic<std::int64_t> m_elapsed_nanoseconds{0};
};

}  // namespace vexa::base

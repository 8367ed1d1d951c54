/*
 * Provides one process-wide real clock, and derives both simulated times from a single atomic
 * nanosecond count, so one addition in advance() shifts them by the same step.
 */
#include "base/clock.h"

namespace vexa::base {

RealClock& RealClock::instance() {
  static RealClock clock;
  return clock;
}

SimClock::SimClock(WallTimePoint wall_start) : m_wall_start(wall_start) {}

Clock::TimePoint SimClock::now() const { return TimePoint(Duration(m_elapsed_nanoseconds.load())); }

Clock::WallTimePoint SimClock::wall_now() const {
  return m_wall_start + std::chrono::duration_cast<WallTimePoint::duration>(Duration(m_elapsed_nanoseconds.load()));
}

void SimClock::advance(Duration step) { m_elapsed_nanoseconds.fetch_add(step.count()); }

}  // namespace vexa::base

#include "metrics/ticker.h"

#include <chrono>

namespace vexa::metrics {

IntervalTicker::IntervalTicker(base::Duration period)
    : m_period(period), m_next(std::chrono::steady_clock::now() + period) {}

bool IntervalTicker::wait_for_tick(const base::Context& stopping) {
  if (stopping.wait_until(m_next)) return false;
  m_next += m_period;
  // After a stall longer than a period, beat once and carry on from now rather than catching up.
  const auto now = std::chrono::steady_clock::now();
  if (m_next < now) m_next = now + m_period;
  return true;
}

TickerFactory interval_ticker_factory() {
  return [](base::Duration period) { return std::make_unique<IntervalTicker>(period); };
}

}  // namespace vexa::metrics

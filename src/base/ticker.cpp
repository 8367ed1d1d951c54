/*
 * Paces a task on the steady clock by handing out child contexts whose deadlines are one period
 * apart.
 */
#include "base/ticker.h"

#include <chrono>
#include <stdexcept>

namespace vexa::base {

namespace {

class RealTicker final : public Ticker {
 public:
  explicit RealTicker(Duration period) : m_period(period), m_next(std::chrono::steady_clock::now() + period) {}

  Context next_tick(const Context& parent) override {
    const auto deadline = m_next;
    const auto now = std::chrono::steady_clock::now();
    m_next += m_period;
    // A beat missed by a period or more restarts from now: with a period of 1s, a deadline of 5s
    // and now at 7.5s, the next is 8.5s, not 6s.
    if (m_next <= now) m_next = now + m_period;
    return parent.with_deadline(deadline);
  }

 private:
  Duration m_period;
  Context::TimePoint m_next;
};

}  // namespace

std::unique_ptr<Ticker> make_real_ticker(Duration period) {
  if (period <= Duration::zero()) throw std::logic_error("a ticker needs a positive period");
  return std::make_unique<RealTicker>(period);
}

}  // namespace vexa::base

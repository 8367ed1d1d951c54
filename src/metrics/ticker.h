#pragma once

#include <functional>
#include <memory>

#include "base/context.h"
#include "base/duration.h"

namespace vexa::metrics {

// The beat of a periodic task. Injected, so that tests give the beats themselves instead of waiting.
class Ticker {
 public:
  virtual ~Ticker() = default;
  // Waits for the next beat: true on a beat, false (without one) once `stopping` has ended.
  virtual bool wait_for_tick(const base::Context& stopping) = 0;
};

// Beats every period of real time, counted from its creation so that slow work does not shift it.
class IntervalTicker final : public Ticker {
 public:
  explicit IntervalTicker(base::Duration period);
  bool wait_for_tick(const base::Context& stopping) override;

 private:
  base::Duration m_period;
  base::Context::TimePoint m_next;
};

// Makes the ticker of a periodic task with the given period.
using TickerFactory = std::function<std::unique_ptr<Ticker>(base::Duration period)>;

// Real-time tickers.
TickerFactory interval_ticker_factory();

}  // namespace vexa::metrics

#pragma once

#include <memory>
#include <optional>

#include "base/duration.h"
#include "base/ticker.h"

namespace vexa::base {

// Tickers that tick only when told to, for tests and benchmarks. A tick given before a task asked
// for it is kept, so none is lost to the task being late. A ticker ends when its task drops it.
class ManualTicks {
 public:
  ManualTicks();
  ~ManualTicks();
  ManualTicks(const ManualTicks&) = delete;
  ManualTicks& operator=(const ManualTicks&) = delete;

  TickerFactory factory();
  // Every live ticker made so far (or only those of the period) ticks once. Returns once each of
  // their tasks has handled the tick, that is asked for its next one, or has ended.
  void tick();
  void tick(Duration period);

  // What the tickers share with their maker.
  struct TickerState;
  struct Shared;

 private:
  void tick_matching(std::optional<Duration> period);

  std::shared_ptr<Shared> m_shared;
};

}  // namespace vexa::base

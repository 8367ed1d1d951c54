#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/duration.h"

namespace vexa::output {

// Paces a periodic task. Each call hands out a context that ends at the next tick, so the task
// waits for "a tick or something else" with the waits it already has (Channel::receive with a
// context). Used by one task at a time.
class Ticker {
 public:
  virtual ~Ticker() = default;
  virtual base::Context next_tick() = 0;
};

// Makes a ticker for a period; injected so that tests tick by hand instead of waiting.
using TickerFactory = std::function<std::unique_ptr<Ticker>(base::Duration period)>;

// Ticks on the steady clock every period; ticks missed while the task was busy are dropped, not
// delivered in a burst.
std::unique_ptr<Ticker> make_real_ticker(base::Duration period);

// Ticks only when told to: every ticker it made ticks once per tick(). A tick given before the
// task asked for it is kept, so none is lost to the task being late.
class ManualTicks {
 public:
  ManualTicks();
  ~ManualTicks();
  ManualTicks(const ManualTicks&) = delete;
  ManualTicks& operator=(const ManualTicks&) = delete;

  TickerFactory factory();
  void tick();
  // How many tickers were made so far (each periodic task makes one when it starts).
  std::size_t ticker_count() const;

  struct TickerState;

 private:
  struct Shared;
  std::shared_ptr<Shared> m_shared;
};

}  // namespace vexa::output

#pragma once

#include <functional>
#include <memory>

#include "base/context.h"
#include "base/duration.h"

namespace vexa::base {

// Paces a periodic task. Each call hands out a context that ends at the next tick, so the task
// waits for "a tick or something else" with the waits it already has (Channel::receive with a
// context). Used by one task at a time; injected so that tests tick by hand instead of waiting.
class Ticker {
 public:
  virtual ~Ticker() = default;
  // A child of `parent` that ends at the next tick, or earlier with the parent; the caller tells
  // the two apart by asking the parent.
  virtual Context next_tick(const Context& parent) = 0;
};

// Makes the ticker of a task with the given period.
using TickerFactory = std::function<std::unique_ptr<Ticker>(Duration period)>;

// Ticks on the steady clock every period, counted from its creation so that slow work does not
// shift the beat; ticks missed while the task was busy are dropped, not delivered in a burst.
// A period that is not positive is a programming error (std::logic_error).
std::unique_ptr<Ticker> make_real_ticker(Duration period);

}  // namespace vexa::base

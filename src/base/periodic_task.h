#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/channel.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/ticker.h"

namespace vexa::base {

// Why a periodic task's function runs.
enum class Tick : std::uint8_t {
  // The ticker's beat.
  scheduled,
  // A value arrived on the wake channel between two beats.
  woken,
  // The one call after the task was told to stop, or its parent context ended.
  last,
};

// Calls a function on its own thread at every tick of an injected ticker, and once more when it
// stops, so that whoever stops it finds the last tick's work done. The function runs on the task's
// thread only, one call at a time. Exceptions are not how failures travel here: one that escapes
// the function ends the process like any uncaught exception.
class PeriodicTask {
 public:
  using Function = std::function<void(Tick)>;

  // Refuses a period that is not positive ("<name> period should be positive but was 0s"). The
  // ticker is made before this returns, so a test's first tick cannot miss it. The task also ends,
  // with its last tick, when `parent` ends; stop() then only waits for it.
  static Result<std::unique_ptr<PeriodicTask>> start(std::string_view name, Duration period, Function function,
                                                     const TickerFactory& make_ticker = make_real_ticker,
                                                     const Context& parent = Context::background());
  // Stops when still running.
  ~PeriodicTask();
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

  // Every value sent here makes the task tick at once with Tick::woken; the beat stays where it was.
  Channel<int> wake_channel() const { return m_wakes; }
  // Ends the ticking and returns once the last tick is done; every call, concurrent ones too,
  // waits for it. Not to be called from the task's own function.
  void stop();

 private:
  PeriodicTask(Function function, const Context& parent);
  void run(Ticker& ticker);

  Function m_function;
  Context m_stop;
  Channel<int> m_wakes{10};
  std::once_flag m_join_once;
  std::thread m_thread;
};

}  // namespace vexa::base

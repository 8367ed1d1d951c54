#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/channel.h"
#include "base/duration.h"
#include "base/error.h"
#include "output/ticker.h"

namespace vexa::output {

// Calls a flush callback every period on its own task, and once more when stopped, so an output
// that uses it has written everything before stop() returns.
class PeriodicFlusher {
 public:
  // Refuses a period of zero or less.
  static base::Result<std::unique_ptr<PeriodicFlusher>> start(base::Duration period, std::function<void()> flush,
                                                              const TickerFactory& make_ticker = make_real_ticker);
  // Stops (with the final flush) when still running.
  ~PeriodicFlusher();
  PeriodicFlusher(const PeriodicFlusher&) = delete;
  PeriodicFlusher& operator=(const PeriodicFlusher&) = delete;

  // The first call requests the stop; every call returns once the final flush is done.
  void stop();

 private:
  PeriodicFlusher(std::unique_ptr<Ticker> ticker, std::function<void()> flush);
  void run();

  std::unique_ptr<Ticker> m_ticker;
  std::function<void()> m_flush;
  // Closed to request the stop.
  base::Channel<int> m_stop{1};
  std::once_flag m_join_once;
  std::thread m_task;
};

}  // namespace vexa::output

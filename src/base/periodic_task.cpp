/*
 * Runs a function on a dedicated thread, paced by contexts from a ticker. Each beat is a child of
 * m_stop that ends at the next tick, so a single receive waits for a wake, the tick or the stop.
 */
#include "base/periodic_task.h"

#include "base/message_format.h"

namespace vexa::base {

Result<std::unique_ptr<PeriodicTask>> PeriodicTask::start(std::string_view name, Duration period, Function function,
                                                          const TickerFactory& make_ticker, const Context& parent) {
  if (period <= Duration::zero()) {
    return fail(format_message("%s period should be positive but was %s", name, period));
  }
  std::unique_ptr<PeriodicTask> task(new PeriodicTask(std::move(function), parent));
  task->m_thread = std::thread([raw = task.get(), ticker = make_ticker(period)] { raw->run(*ticker); });
  return task;
}

PeriodicTask::PeriodicTask(Function function, const Context& parent)
    : m_function(std::move(function)), m_stop(parent.with_cancel()) {}

PeriodicTask::~PeriodicTask() { stop(); }

void PeriodicTask::run(Ticker& ticker) {
  while (true) {
    const Context beat = ticker.next_tick(m_stop);
    while (m_wakes.receive(beat)) m_function(Tick::woken);
    // A beat ends for a tick and for a stop alike, so m_stop is asked which it was; after a stop
    // the scheduled call is skipped and only the last one follows.
    if (m_stop.is_done()) break;
    m_function(Tick::scheduled);
  }
  m_function(Tick::last);
}

void PeriodicTask::stop() {
  m_stop.cancel();
  // Later callers wait in call_once until the first caller's join has returned.
  std::call_once(m_join_once, [this] {
    if (m_thread.joinable()) m_thread.join();
  });
}

}  // namespace vexa::base

#include "output/periodic_flusher.h"

#include "base/message_format.h"

namespace vexa::output {

base::Result<std::unique_ptr<PeriodicFlusher>> PeriodicFlusher::start(base::Duration period,
                                                                      std::function<void()> flush,
                                                                      const TickerFactory& make_ticker) {
  if (period <= base::Duration::zero()) {
    return base::fail(base::format_message("metric flush period should be positive but was %s", period));
  }
  std::unique_ptr<PeriodicFlusher> flusher(new PeriodicFlusher(make_ticker(period), std::move(flush)));
  flusher->m_task = std::thread([raw = flusher.get()] { raw->run(); });
  return flusher;
}

PeriodicFlusher::PeriodicFlusher(std::unique_ptr<Ticker> ticker, std::function<void()> flush)
    : m_ticker(std::move(ticker)), m_flush(std::move(flush)) {}

PeriodicFlusher::~PeriodicFlusher() { stop(); }

void PeriodicFlusher::run() {
  while (true) {
    const base::Context tick = m_ticker->next_tick();
    // Nothing is ever sent on the stop queue: receive() ends only at a tick or at the close.
    m_stop.receive(tick);
    if (m_stop.is_closed()) break;
    m_flush();
  }
  m_flush();
}

void PeriodicFlusher::stop() {
  m_stop.close();
  // Later callers wait in call_once until the first caller's join has returned.
  std::call_once(m_join_once, [this] {
    if (m_task.joinable()) m_task.join();
  });
}

}  // namespace vexa::output

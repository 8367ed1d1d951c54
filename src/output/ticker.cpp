/*
 * Two ways of pacing a periodic task share one interface, a context that ends when the next tick
 * is due. The clock-driven ticker gives its context a deadline, while the hand-driven one has its
 * context cancelled by ManualTicks::tick. Hand-driven tickers and the ManualTicks that made them
 * meet in one shared block, whose mutex guards both the list of tickers and the state of each.
 */
#include "output/ticker.h"

#include <chrono>
#include <stdexcept>

namespace vexa::output {

namespace {

class RealTicker final : public Ticker {
 public:
  explicit RealTicker(base::Duration period) : m_period(period), m_next(std::chrono::steady_clock::now() + period) {}

  base::Context next_tick() override {
    const auto deadline = m_next;
    const auto now = std::chrono::steady_clock::now();
    m_next += m_period;
    // With a 1 s period, a deadline of 10 s and a call at 12.5 s, the overdue 10 s deadline is
    // still handed out, but 11 s has passed too, so the next one becomes 13.5 s.
    if (m_next <= now) m_next = now + m_period;
    return base::Context::background().with_deadline(deadline);
  }

 private:
  base::Duration m_period;
  std::chrono::steady_clock::time_point m_next;
};

}  // namespace

std::unique_ptr<Ticker> make_real_ticker(base::Duration period) {
  if (period <= base::Duration::zero()) throw std::logic_error("a ticker needs a positive period");
  return std::make_unique<RealTicker>(period);
}

struct ManualTicks::TickerState {
  std::optional<base::Context> current;
  // Ticks given while no unfinished context was waiting; next_tick uses them up one per call.
  std::size_t pending = 0;
};

struct ManualTicks::Shared {
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<TickerState>> tickers;
};

namespace {

class ManualTicker final : public Ticker {
 public:
  ManualTicker(std::shared_ptr<void> keep_alive, std::mutex& mutex, std::shared_ptr<ManualTicks::TickerState> state)
      : m_keep_alive(std::move(keep_alive)), m_mutex(mutex), m_state(std::move(state)) {}

  base::Context next_tick() override {
    std::lock_guard lock(m_mutex);
    auto context = base::Context::background().with_cancel();
    if (m_state->pending > 0) {
      --m_state->pending;
      context.cancel();
      return context;
    }
    m_state->current = context;
    return context;
  }

 private:
  // Owns the block that m_mutex refers into, so the ticker may outlive the ManualTicks that made
  // it. It is held as void because Shared is private to ManualTicks.
  std::shared_ptr<void> m_keep_alive;
  std::mutex& m_mutex;
  std::shared_ptr<ManualTicks::TickerState> m_state;
};

}  // namespace

ManualTicks::ManualTicks() : m_shared(std::make_shared<Shared>()) {}
ManualTicks::~ManualTicks() = default;

TickerFactory ManualTicks::factory() {
  return [shared = m_shared](base::Duration) -> std::unique_ptr<Ticker> {
    auto state = std::make_shared<TickerState>();
    std::lock_guard lock(shared->mutex);
    shared->tickers.push_back(state);
    return std::make_unique<ManualTicker>(shared, shared->mutex, std::move(state));
  };
}

void ManualTicks::tick() {
  std::lock_guard lock(m_shared->mutex);
  for (auto& state : m_shared->tickers) {
    if (state->current && !state->current->is_done()) {
      state->current->cancel();
      state->current.reset();
    } else {
      ++state->pending;
    }
  }
}

std::size_t ManualTicks::ticker_count() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->tickers.size();
}

}  // namespace vexa::output

#include "base/manual_ticks.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace vexa::base {

struct ManualTicks::TickerState {
  explicit TickerState(Duration period_) : period(period_) {}
  Duration period;
  // The context handed to the task while it waits for a tick.
  std::optional<Context> waiting;
  // Ticks given, taken by the task, and handled (the task came back for the next one).
  std::size_t given = 0;
  std::size_t taken = 0;
  std::size_t handled = 0;
  bool ended = false;
};

struct ManualTicks::Shared {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<TickerState>> tickers;
};

namespace {

class ManualTicker final : public Ticker {
 public:
  ManualTicker(std::shared_ptr<ManualTicks::Shared> shared, std::shared_ptr<ManualTicks::TickerState> state)
      : m_shared(std::move(shared)), m_state(std::move(state)) {}

  ~ManualTicker() override {
    {
      std::lock_guard lock(m_shared->mutex);
      m_state->ended = true;
      m_state->waiting.reset();
    }
    m_shared->changed.notify_all();
  }

  Context next_tick(const Context& parent) override {
    auto context = parent.with_cancel();
    bool take_pending = false;
    {
      std::lock_guard lock(m_shared->mutex);
      // Coming back for a tick means the ones taken before are handled.
      m_state->handled = m_state->taken;
      take_pending = m_state->given > m_state->taken;
      if (take_pending) {
        ++m_state->taken;
      } else {
        m_state->waiting = context;
      }
    }
    m_shared->changed.notify_all();
    if (take_pending) context.cancel();
    return context;
  }

 private:
  std::shared_ptr<ManualTicks::Shared> m_shared;
  std::shared_ptr<ManualTicks::TickerState> m_state;
};

}  // namespace

ManualTicks::ManualTicks() : m_shared(std::make_shared<Shared>()) {}
ManualTicks::~ManualTicks() = default;

TickerFactory ManualTicks::factory() {
  return [shared = m_shared](Duration period) -> std::unique_ptr<Ticker> {
    auto state = std::make_shared<TickerState>(period);
    {
      std::lock_guard lock(shared->mutex);
      shared->tickers.push_back(state);
    }
    return std::make_unique<ManualTicker>(shared, std::move(state));
  };
}

void ManualTicks::tick() { tick_matching(std::nullopt); }
void ManualTicks::tick(Duration period) { tick_matching(period); }

void ManualTicks::tick_matching(std::optional<Duration> period) {
  std::vector<std::pair<std::shared_ptr<TickerState>, std::size_t>> targets;
  std::vector<Context> to_end;
  {
    std::lock_guard lock(m_shared->mutex);
    for (auto& state : m_shared->tickers) {
      if (state->ended || (period && state->period != *period)) continue;
      targets.emplace_back(state, ++state->given);
      // A waiting context that already ended with its parent is no tick's: the tick stays pending.
      if (state->waiting && !state->waiting->is_done()) {
        ++state->taken;
        to_end.push_back(*state->waiting);
        state->waiting.reset();
      }
    }
  }
  // Ended outside the lock: the task may wake and come back for its next tick at once.
  for (const auto& context : to_end) context.cancel();
  std::unique_lock lock(m_shared->mutex);
  for (const auto& target : targets) {
    const TickerState& state = *target.first;
    const std::size_t tick = target.second;
    m_shared->changed.wait(lock, [&] { return state.handled >= tick || state.ended; });
  }
}

}  // namespace vexa::base

#include "scheduler/arrival_rate_vu_pool.h"

namespace vexa::scheduler {

ArrivalRateVuPool::ArrivalRateVuPool(IterationHandler on_iteration, BusyChangeHandler on_busy_change)
    : m_on_iteration(std::move(on_iteration)), m_on_busy_change(std::move(on_busy_change)) {}

ArrivalRateVuPool::~ArrivalRateVuPool() { close(); }

void ArrivalRateVuPool::add(std::shared_ptr<ActiveVu> vu) {
  std::lock_guard lock(m_mutex);
  Slot& slot = m_slots.emplace_back();
  slot.pool = this;
  slot.vu = std::move(vu);
  m_idle.push_back(&slot);
}

bool ArrivalRateVuPool::try_start_iteration() {
  Slot* slot = nullptr;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed || m_idle.empty()) return false;
    slot = m_idle.back();
    m_idle.pop_back();
    slot->iteration_pending = true;
    ++m_busy;
  }
  if (m_on_busy_change) m_on_busy_change(1);
  // Each hook captures one pointer, which fits std::function's inline storage: no allocation per
  // iteration. The slot's fields are only touched by the VU's task while it is busy.
  slot->vu->run_iterations(IterationLoop{
      [slot] {
        const bool pending = slot->iteration_pending;
        slot->iteration_pending = false;
        return pending;
      },
      [slot](const IterationOutcome& outcome) {
        if (slot->pool->m_on_iteration) slot->pool->m_on_iteration(outcome);
        return false;
      },
      [slot] { slot->pool->iteration_finished(slot); },
  });
  return true;
}

void ArrivalRateVuPool::iteration_finished(Slot* slot) {
  if (m_on_busy_change) m_on_busy_change(-1);
  std::lock_guard lock(m_mutex);
  slot->iteration_pending = false;
  m_idle.push_back(slot);
  --m_busy;
  // Notified under the lock: once close() sees no busy VU it may destroy the pool.
  m_idle_again.notify_all();
}

void ArrivalRateVuPool::close() {
  std::unique_lock lock(m_mutex);
  m_closed = true;
  m_idle_again.wait(lock, [this] { return m_busy == 0; });
}

std::int64_t ArrivalRateVuPool::busy_count() const {
  std::lock_guard lock(m_mutex);
  return m_busy;
}

std::int64_t ArrivalRateVuPool::size() const {
  std::lock_guard lock(m_mutex);
  return static_cast<std::int64_t>(m_slots.size());
}

}  // namespace vexa::scheduler

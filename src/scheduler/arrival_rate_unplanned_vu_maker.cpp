/*
 * Passes requests to one background thread through flags guarded by a mutex; the busy flag stays
 * set from the moment a request is taken until its VU is made.
 */
#include "scheduler/arrival_rate_unplanned_vu_maker.h"

namespace vexa::scheduler {

ArrivalRateUnplannedVuMaker::ArrivalRateUnplannedVuMaker(std::function<void()> make_vu)
    : m_make_vu(std::move(make_vu)), m_thread([this] { run(); }) {}

ArrivalRateUnplannedVuMaker::~ArrivalRateUnplannedVuMaker() { close(); }

bool ArrivalRateUnplannedVuMaker::try_request() {
  {
    std::lock_guard lock(m_mutex);
    if (m_closed || m_busy) return false;
    m_busy = true;
    m_requested = true;
  }
  m_wake.notify_one();
  return true;
}

void ArrivalRateUnplannedVuMaker::close() {
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
  }
  m_wake.notify_one();
  // The check lets the destructor call close() again after an explicit close.
  if (m_thread.joinable()) m_thread.join();
}

void ArrivalRateUnplannedVuMaker::run() {
  std::unique_lock lock(m_mutex);
  while (true) {
    m_wake.wait(lock, [this] { return m_closed || m_requested; });
    // A request taken before the close is still served, as the request was already counted.
    if (!m_requested) return;
    m_requested = false;
    // Unlocked while the VU is made, so that try_request() can refuse at once instead of blocking
    // the schedule.
    lock.unlock();
    m_make_vu();
    lock.lock();
    m_busy = false;
  }
}

}  // namespace vexa::scheduler

#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "scheduler/runner.h"

namespace vexa::scheduler {

// The activated VUs of one arrival-rate run, each either idle or busy with exactly one iteration.
// Starting an iteration never waits: it hands one iteration to an idle VU or reports that none is
// idle. The VU runs the iteration on its own task and comes back to the idle list when it is done.
class ArrivalRateVuPool {
 public:
  // Runs on the VU's task after each iteration (the scenario's iteration runner).
  using IterationHandler = std::function<void(const IterationOutcome&)>;
  // Told +1 when a VU becomes busy and -1 when it is idle again; may run on any thread.
  using BusyChangeHandler = std::function<void(std::int64_t delta)>;

  ArrivalRateVuPool(IterationHandler on_iteration, BusyChangeHandler on_busy_change);
  ArrivalRateVuPool(const ArrivalRateVuPool&) = delete;
  ArrivalRateVuPool& operator=(const ArrivalRateVuPool&) = delete;
  // Closes the pool first, so that no hook of a running iteration outlives it.
  ~ArrivalRateVuPool();

  // Adds an activated VU as idle.
  void add(std::shared_ptr<ActiveVu> vu);
  // Hands one iteration to an idle VU; false when every VU is busy or the pool is closed.
  bool try_start_iteration();
  // Refuses further starts and waits until no VU is busy any more.
  void close();

  std::int64_t busy_count() const;
  std::int64_t size() const;

 private:
  struct Slot {
    ArrivalRateVuPool* pool = nullptr;
    std::shared_ptr<ActiveVu> vu;
    // Set when an iteration is handed over; the VU's want_next takes it.
    bool iteration_pending = false;
  };

  void iteration_finished(Slot* slot);

  IterationHandler m_on_iteration;
  BusyChangeHandler m_on_busy_change;
  mutable std::mutex m_mutex;
  std::condition_variable m_idle_again;
  // A deque keeps slot addresses stable, so the loop hooks capture only a pointer.
  std::deque<Slot> m_slots;
  std::vector<Slot*> m_idle;
  std::int64_t m_busy = 0;
  bool m_closed = false;
};

}  // namespace vexa::scheduler

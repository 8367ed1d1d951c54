#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/error.h"
#include "metrics/sample_queue.h"
#include "scheduler/arrival_rate_progress.h"
#include "scheduler/arrival_rate_unplanned_vu_maker.h"
#include "scheduler/arrival_rate_vu_pool.h"
#include "scheduler/base_executor.h"

namespace vexa::scheduler {

// What both arrival-rate executors do around their schedule: keep the activated VUs in a pool,
// make unplanned VUs in the background when iterations find none idle, count the misses, and
// wind everything down in a fixed order. Used from the executor's own thread.
class ArrivalRateRun {
 public:
  ArrivalRateRun(BaseExecutor& executor, const RunFrame& frame, metrics::SampleQueue& samples,
                 std::int64_t pre_allocated_vus, std::int64_t max_vus);
  ArrivalRateRun(const ArrivalRateRun&) = delete;
  ArrivalRateRun& operator=(const ArrivalRateRun&) = delete;
  ~ArrivalRateRun() { close(); }

  // Takes and activates the pre-allocated VUs; the pool's failure to hand one over is returned.
  base::Status pre_allocate();
  // Starts one iteration on an idle VU, or counts it as dropped and asks for an unplanned VU.
  void start_iteration();

  // The busy, activated and maximum VU counts, for the progress function.
  std::shared_ptr<const ArrivalRateVuCounts> vu_counts() const { return m_counts; }

  // Stops the maker, waits for running iterations, ends the scenario's contexts and waits until
  // every activated VU is back in the pool. Runs once; later calls do nothing.
  void close();

 private:
  void activate(VuPointer vu);
  void make_unplanned_vu();
  void handle_missed_iteration();

  BaseExecutor& m_executor;
  const RunFrame& m_frame;
  metrics::SampleQueue& m_samples;
  std::int64_t m_pre_allocated_vus;
  std::int64_t m_max_vus;
  std::int64_t m_remaining_unplanned_vus;
  bool m_warned_insufficient_vus = false;
  bool m_closed = false;
  std::shared_ptr<ArrivalRateVuCounts> m_counts = std::make_shared<ArrivalRateVuCounts>();
  // Declared before the pool and the maker: their work marks it until close() has waited.
  WaitGroup m_activated_vus;
  ArrivalRateVuPool m_pool;
  ArrivalRateUnplannedVuMaker m_maker;
};

}  // namespace vexa::scheduler

#pragma once

#include <memory>
#include <optional>

#include "scenarios/execution_tuple.h"
#include "scenarios/ramping_arrival_rate_config.h"
#include "scheduler/base_executor.h"

namespace vexa::scheduler {

// Starts iterations at a rate that moves linearly through the scenario's stages, on a pool of
// pre-allocated VUs that grows up to maxVUs; an iteration that finds no idle VU is dropped.
class RampingArrivalRateExecutor final : public BaseExecutor {
 public:
  RampingArrivalRateExecutor(std::shared_ptr<const scenarios::RampingArrivalRateConfig> config, ExecutionState& state,
                             std::shared_ptr<base::Logger> logger);

  // Re-cuts the run's tuple for maxVUs; iterations are numbered and scheduled over that re-cut.
  base::Status init(const base::Context& context) override;
  base::Status run(const base::Context& context, metrics::SampleQueue& samples) override;

 private:
  std::shared_ptr<const scenarios::RampingArrivalRateConfig> m_config;
  std::optional<scenarios::ExecutionTuple> m_tuple;
};

// The maker registered for "ramping-arrival-rate".
ExecutorMaker ramping_arrival_rate_executor_maker();

}  // namespace vexa::scheduler

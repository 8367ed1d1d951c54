#pragma once

#include <memory>
#include <optional>

#include "scenarios/constant_arrival_rate_config.h"
#include "scenarios/execution_tuple.h"
#include "scheduler/base_executor.h"

namespace vexa::scheduler {

// Starts `rate` iterations per `timeUnit` for `duration`, whatever the iterations take, on a pool
// of pre-allocated VUs that grows up to maxVUs; an iteration that finds no idle VU is dropped.
class ConstantArrivalRateExecutor final : public BaseExecutor {
 public:
  ConstantArrivalRateExecutor(std::shared_ptr<const scenarios::ConstantArrivalRateConfig> config, ExecutionState& state,
                              std::shared_ptr<base::Logger> logger);

  // Re-cuts the run's tuple for maxVUs; iterations are numbered and scheduled over that re-cut.
  base::Status init(const base::Context& context) override;
  base::Status run(const base::Context& context, metrics::SampleQueue& samples) override;

 private:
  std::shared_ptr<const scenarios::ConstantArrivalRateConfig> m_config;
  std::optional<scenarios::ExecutionTuple> m_tuple;
};

// The maker registered for "constant-arrival-rate".
ExecutorMaker constant_arrival_rate_executor_maker();

}  // namespace vexa::scheduler

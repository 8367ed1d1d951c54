#pragma once

#include <memory>
#include <vector>

#include "scenarios/execution_step.h"
#include "scenarios/ramping_vus_config.h"
#include "scheduler/base_executor.h"

namespace vexa::scheduler {

// A number of looping VUs that follows the scenario's stages. Every start and stop moment is
// computed in init(); run() walks them on the executor's own thread, starting and stopping VU
// slots, while each VU loops on its own worker.
class RampingVusExecutor final : public BaseExecutor {
 public:
  RampingVusExecutor(std::shared_ptr<const scenarios::RampingVusConfig> config, ExecutionState& state,
                     std::shared_ptr<base::Logger> logger);

  // Computes the raw steps (ending with zero VUs) and the graceful steps (the scenario's plan).
  base::Status init(const base::Context& context) override;
  base::Status run(const base::Context& context, metrics::SampleQueue& samples) override;

  const std::vector<scenarios::ExecutionStep>& raw_steps() const { return m_raw_steps; }
  const std::vector<scenarios::ExecutionStep>& graceful_steps() const { return m_graceful_steps; }

 private:
  std::shared_ptr<const scenarios::RampingVusConfig> m_config;
  std::vector<scenarios::ExecutionStep> m_raw_steps;
  std::vector<scenarios::ExecutionStep> m_graceful_steps;
};

// The maker registered for "ramping-vus".
ExecutorMaker ramping_vus_executor_maker();

}  // namespace vexa::scheduler

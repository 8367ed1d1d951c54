/*
 * Declares the executor for a fixed iteration count per VU and the function that supplies its
 * maker.
 */
#pragma once

#include <memory>

#include "scenarios/per_vu_iterations_config.h"
#include "scheduler/base_executor.h"

namespace vexa::scheduler {

// Each VU runs the same fixed number of iterations.
class PerVuIterationsExecutor final : public BaseExecutor {
 public:
  PerVuIterationsExecutor(std::shared_ptr<const scenarios::PerVuIterationsConfig> config, ExecutionState& state,
                          std::shared_ptr<base::Logger> logger);

  // Returns an error when a planned VU cannot be had; running out of time is not an error.
  base::Status run(const base::Context& context, metrics::SampleQueue& samples) override;

 private:
  std::shared_ptr<const scenarios::PerVuIterationsConfig> m_typed_config;
};

ExecutorMaker per_vu_iterations_executor_maker();

}  // namespace vexa::scheduler

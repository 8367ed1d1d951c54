#pragma once

#include <memory>

#include "scenarios/constant_vus_config.h"
#include "scheduler/base_executor.h"

namespace vexa::scheduler {

// A fixed number of VUs looping over iterations, back to back, for a fixed duration.
class ConstantVusExecutor final : public BaseExecutor {
 public:
  ConstantVusExecutor(std::shared_ptr<const scenarios::ConstantVusConfig> config, ExecutionState& state,
                      std::shared_ptr<base::Logger> logger);

  base::Status run(const base::Context& context, metrics::SampleQueue& samples) override;

 private:
  std::shared_ptr<const scenarios::ConstantVusConfig> m_config;
};

// The maker registered for "constant-vus".
ExecutorMaker constant_vus_executor_maker();

}  // namespace vexa::scheduler

#pragma once

#include <memory>
#include <optional>

#include "scenarios/execution_tuple.h"
#include "scenarios/shared_iterations_config.h"
#include "scheduler/base_executor.h"

namespace vexa::scheduler {

// A fixed total of iterations shared by a fixed set of VUs; each VU takes the next iteration
// when it is free.
class SharedIterationsExecutor final : public BaseExecutor {
 public:
  SharedIterationsExecutor(std::shared_ptr<const scenarios::SharedIterationsConfig> config, ExecutionState& state,
                           std::shared_ptr<base::Logger> logger);

  // Re-cuts the run's tuple for the VU count; iterations are numbered over that re-cut.
  base::Status init(const base::Context& context) override;
  base::Status run(const base::Context& context, metrics::SampleQueue& samples) override;

 private:
  std::shared_ptr<const scenarios::SharedIterationsConfig> m_typed_config;
  std::optional<scenarios::ExecutionTuple> m_tuple;
};

ExecutorMaker shared_iterations_executor_maker();

}  // namespace vexa::scheduler

/*
 * Fills a registry with one maker per executor type, each filed under the type's name. No executor
 * is built here; a maker builds one when it is called with a config, the execution state and a
 * logger.
 */
#include "scheduler/constant_arrival_rate_executor.h"
#include "scheduler/constant_vus_executor.h"
#include "scheduler/executor.h"
#include "scheduler/per_vu_iterations_executor.h"
#include "scheduler/ramping_arrival_rate_executor.h"
#include "scheduler/ramping_vus_executor.h"
#include "scheduler/shared_iterations_executor.h"

namespace vexa::scheduler {

// The one list of built-in executor types.
void register_builtin_executor_makers(ExecutorMakerRegistry& registry) {
  // A new executor type needs its header included above and a line here.
  registry.register_maker("shared-iterations", shared_iterations_executor_maker());
  registry.register_maker("per-vu-iterations", per_vu_iterations_executor_maker());
  registry.register_maker("constant-vus", constant_vus_executor_maker());
  registry.register_maker("ramping-vus", ramping_vus_executor_maker());
  registry.register_maker("constant-arrival-rate", constant_arrival_rate_executor_maker());
  registry.register_maker("ramping-arrival-rate", ramping_arrival_rate_executor_maker());
}

}  // namespace vexa::scheduler

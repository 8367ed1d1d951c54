/*
 * Declares the settings of a scenario whose iteration rate follows stages, independent of how fast
 * the VUs finish. The pool settings depend on each other: the maximum falls back to the
 * pre-allocated count, so code that plans VUs should ask effective_max_vus instead of reading
 * max_vus.
 */
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scenarios/executor_config.h"
#include "scenarios/stage.h"

namespace vexa::scenarios {

// A rate of iteration starts that follows stages, from a pool of VUs.
class RampingArrivalRateConfig final : public BaseConfig {
 public:
  static constexpr std::string_view k_type = "ramping-arrival-rate";

  // Together with time_unit this gives the rate before the first stage; by default it is zero
  // iterations per second.
  base::NullInt start_rate = base::NullInt::unset(0);
  base::NullDuration time_unit = base::NullDuration::unset(std::chrono::seconds(1));
  // Required.
  std::vector<Stage> stages;
  // Required.
  base::NullInt pre_allocated_vus;
  // preAllocatedVUs when unset.
  base::NullInt max_vus;

  explicit RampingArrivalRateConfig(std::string name) : BaseConfig(std::move(name), std::string(k_type)) {}
  static RampingArrivalRateConfig with_defaults(std::string name) { return RampingArrivalRateConfig(std::move(name)); }
  static base::Result<std::shared_ptr<RampingArrivalRateConfig>> from_json(std::string name, const nlohmann::json& raw);

  // Also covers a config built without from_json, whose max_vus was never filled in. With 20
  // pre-allocated VUs, an unset maximum gives 20 and a given 50 gives 50.
  std::int64_t effective_max_vus() const { return max_vus.valid() ? max_vus.value() : pre_allocated_vus.value(); }

  std::string get_description(const ExecutionTuple& tuple) const override;
  std::vector<ExecutionStep> get_execution_requirements(const ExecutionTuple& tuple) const override;
  bool has_work(const ExecutionTuple& tuple) const override;
  std::vector<base::Error> validate() const override;
  nlohmann::json to_json() const override;
};

}  // namespace vexa::scenarios

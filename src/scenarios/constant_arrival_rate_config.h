#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "scenarios/executor_config.h"

namespace vexa::scenarios {

// A fixed rate of iteration starts for a fixed duration, from a pool of VUs.
class ConstantArrivalRateConfig final : public BaseConfig {
 public:
  static constexpr std::string_view k_type = "constant-arrival-rate";

  // Required: iterations started per time unit.
  base::NullInt rate;
  base::NullDuration time_unit = base::NullDuration::unset(std::chrono::seconds(1));
  // Required.
  base::NullDuration duration;
  // Required.
  base::NullInt pre_allocated_vus;
  // preAllocatedVUs when unset.
  base::NullInt max_vus;

  explicit ConstantArrivalRateConfig(std::string name) : BaseConfig(std::move(name), std::string(k_type)) {}
  static ConstantArrivalRateConfig with_defaults(std::string name) {
    return ConstantArrivalRateConfig(std::move(name));
  }
  static base::Result<std::shared_ptr<ConstantArrivalRateConfig>> from_json(std::string name,
                                                                            const nlohmann::json& raw);

  // maxVUs as configured, or preAllocatedVUs when it was not given.
  std::int64_t effective_max_vus() const { return max_vus.valid() ? max_vus.value() : pre_allocated_vus.value(); }

  std::string get_description(const ExecutionTuple& tuple) const override;
  std::vector<ExecutionStep> get_execution_requirements(const ExecutionTuple& tuple) const override;
  bool has_work(const ExecutionTuple& tuple) const override;
  std::vector<base::Error> validate() const override;
  nlohmann::json to_json() const override;
};

}  // namespace vexa::scenarios

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scenarios/executor_config.h"
#include "scenarios/stage.h"

namespace vexa::scenarios {

// Whether the raw steps end with a step to zero VUs when the stages leave some planned.
enum class FinalZeroStep : std::uint8_t { omit, add };

// A number of looping VUs that follows stages, each moving linearly from the previous target.
class RampingVusConfig final : public BaseConfig {
 public:
  static constexpr std::string_view k_type = "ramping-vus";
  // More VUs than this are refused, for the start and for every stage.
  static constexpr std::int64_t k_max_vus = 100'000'000;

  base::NullInt start_vus = base::NullInt::unset(1);
  // Required.
  std::vector<Stage> stages;
  base::NullDuration graceful_ramp_down = base::NullDuration::unset(std::chrono::seconds(30));

  explicit RampingVusConfig(std::string name) : BaseConfig(std::move(name), std::string(k_type)) {}
  static RampingVusConfig with_defaults(std::string name) { return RampingVusConfig(std::move(name)); }
  static base::Result<std::shared_ptr<RampingVusConfig>> from_json(std::string name, const nlohmann::json& raw);

  // The moments at which this instance's planned VU count changes: VU u (a global number) starts
  // at stage start + D * (u - from) / (to - from) on the way up; the highest numbers leave first.
  std::vector<ExecutionStep> raw_execution_steps(const ExecutionTuple& tuple, FinalZeroStep final_zero) const;
  // Keeps each ramped-down VU counted for gracefulRampDown after its stop, unless the plan rises
  // again within that time; nothing is planned from end_offset on.
  std::vector<ExecutionStep> reserve_vus_for_graceful_ramp_downs(const std::vector<ExecutionStep>& raw_steps,
                                                                 base::Duration end_offset) const;

  std::string get_description(const ExecutionTuple& tuple) const override;
  std::vector<ExecutionStep> get_execution_requirements(const ExecutionTuple& tuple) const override;
  bool has_work(const ExecutionTuple& tuple) const override;
  std::vector<base::Error> validate() const override;
  nlohmann::json to_json() const override;
};

}  // namespace vexa::scenarios

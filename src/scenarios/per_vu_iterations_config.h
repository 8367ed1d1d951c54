/*
 * Describes a scenario in which a fixed number of VUs each run their own count of iterations,
 * limited by a maximum duration. The static functions create a config, and the overrides let code
 * that knows just the base class describe it, check it, plan its VUs and write it back to JSON.
 */
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "scenarios/executor_config.h"

namespace vexa::scenarios {

// Each VU runs the same fixed number of iterations.
class PerVuIterationsConfig final : public BaseConfig {
 public:
  static constexpr std::string_view k_type = "per-vu-iterations";

  // An unset value can still be read, so the defaults apply while the field stays marked as not
  // given.
  base::NullInt vus = base::NullInt::unset(1);
  base::NullInt iterations = base::NullInt::unset(1);
  base::NullDuration max_duration = base::NullDuration::unset(std::chrono::minutes(10));

  explicit PerVuIterationsConfig(std::string name) : BaseConfig(std::move(name), std::string(k_type)) {}
  static PerVuIterationsConfig with_defaults(std::string name) { return PerVuIterationsConfig(std::move(name)); }
  static base::Result<std::shared_ptr<PerVuIterationsConfig>> from_json(std::string name, const nlohmann::json& raw);

  // This instance's VUs; the iterations are per VU and never scaled.
  std::int64_t vu_share(const ExecutionTuple& tuple) const;

  std::string get_description(const ExecutionTuple& tuple) const override;
  std::vector<ExecutionStep> get_execution_requirements(const ExecutionTuple& tuple) const override;
  bool has_work(const ExecutionTuple& tuple) const override;
  std::vector<base::Error> validate() const override;
  nlohmann::json to_json() const override;
};

}  // namespace vexa::scenarios

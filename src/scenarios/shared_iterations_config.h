#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "scenarios/executor_config.h"

namespace vexa::scenarios {

// A fixed number of iterations shared among a number of VUs.
class SharedIterationsConfig final : public BaseConfig {
 public:
  static constexpr std::string_view k_type = "shared-iterations";

  base::NullInt vus = base::NullInt::unset(1);
  base::NullInt iterations = base::NullInt::unset(1);
  base::NullDuration max_duration = base::NullDuration::unset(std::chrono::minutes(10));

  explicit SharedIterationsConfig(std::string name) : BaseConfig(std::move(name), std::string(k_type)) {}
  static SharedIterationsConfig with_defaults(std::string name) { return SharedIterationsConfig(std::move(name)); }
  // The defaults, then the keys of raw read strictly over them.
  static base::Result<std::shared_ptr<SharedIterationsConfig>> from_json(std::string name, const nlohmann::json& raw);

  // This instance's VUs, and its iterations: the total re-cut among the instances that get VUs.
  std::int64_t vu_share(const ExecutionTuple& tuple) const;
  std::int64_t iteration_share(const ExecutionTuple& tuple) const;

  std::string get_description(const ExecutionTuple& tuple) const override;
  std::vector<ExecutionStep> get_execution_requirements(const ExecutionTuple& tuple) const override;
  bool has_work(const ExecutionTuple& tuple) const override;
  std::vector<base::Error> validate() const override;
  nlohmann::json to_json() const override;
};

}  // namespace vexa::scenarios

/*
 * Declares the settings of a scenario that keeps a fixed number of VUs looping, together with the
 * operations the base configuration expects from a scenario type.
 */
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "scenarios/executor_config.h"

namespace vexa::scenarios {

// A fixed number of VUs looping over iterations for a fixed duration.
class ConstantVusConfig final : public BaseConfig {
 public:
  static constexpr std::string_view k_type = "constant-vus";

  // Stays marked as not given until it is read, yet value() already yields 1, so callers need no
  // fallback of their own.
  base::NullInt vus = base::NullInt::unset(1);
  // Required.
  base::NullDuration duration;

  explicit ConstantVusConfig(std::string name) : BaseConfig(std::move(name), std::string(k_type)) {}
  // The duration is still unset in the result, so validate reports an error until one is assigned.
  static ConstantVusConfig with_defaults(std::string name) { return ConstantVusConfig(std::move(name)); }
  static base::Result<std::shared_ptr<ConstantVusConfig>> from_json(std::string name, const nlohmann::json& raw);

  // The VUs that fall to the given tuple out of the configured count.
  std::int64_t vu_share(const ExecutionTuple& tuple) const;

  std::string get_description(const ExecutionTuple& tuple) const override;
  std::vector<ExecutionStep> get_execution_requirements(const ExecutionTuple& tuple) const override;
  bool has_work(const ExecutionTuple& tuple) const override;
  std::vector<base::Error> validate() const override;
  nlohmann::json to_json() const override;
};

}  // namespace vexa::scenarios

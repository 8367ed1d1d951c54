/*
 * Handles a scenario in which a fixed number of VUs loop for a set time. from_json fills the
 * fields without judging their values, and validate reports what is out of range. The description,
 * the execution steps and the has_work answer all take their VU count from vu_share, so they agree
 * on how much of the scenario a given tuple runs.
 */
#include "scenarios/constant_vus_config.h"

#include "base/message_format.h"
#include "scenarios/stage_checks.h"

namespace vexa::scenarios {

base::Result<std::shared_ptr<ConstantVusConfig>> ConstantVusConfig::from_json(std::string name,
                                                                              const nlohmann::json& raw) {
  auto config = std::make_shared<ConstantVusConfig>(std::move(name));
  base::Status read = config->read_json(raw, {
                                                 nullable_field("vus", config->vus),
                                                 nullable_field("duration", config->duration),
                                             });
  if (!read) return std::unexpected(std::move(read.error()));
  return config;
}

std::int64_t ConstantVusConfig::vu_share(const ExecutionTuple& tuple) const { return tuple.scale_int64(vus.value()); }

std::string ConstantVusConfig::get_description(const ExecutionTuple& tuple) const {
  return base::format_message("%d looping VUs for %s%s", vu_share(tuple), duration.value(), info_suffix({}));
}

std::vector<ExecutionStep> ConstantVusConfig::get_execution_requirements(const ExecutionTuple& tuple) const {
  // The share is held from the start and released in one step. With a duration of 30s and a
  // graceful stop of 10s the release comes at 40s, which leaves running iterations time to finish;
  // the saturating sum keeps very long durations from overflowing.
  return {
      ExecutionStep{base::Duration(0), to_vu_count(vu_share(tuple)), 0},
      ExecutionStep{saturating_add(duration.value(), get_graceful_stop()), 0, 0},
  };
}

// False when the tuple's share comes out as 0, which can happen when there are fewer VUs than
// instances.
bool ConstantVusConfig::has_work(const ExecutionTuple& tuple) const { return vu_share(tuple) > 0; }

std::vector<base::Error> ConstantVusConfig::validate() const {
  std::vector<base::Error> errors = validate_base();
  // An omitted count passes, since the field starts out as 1; an explicit 0 is refused.
  if (vus.value() <= 0) errors.emplace_back("the number of VUs must be more than 0");
  if (!duration.valid()) {
    errors.emplace_back("the duration is unspecified");
  } else if (duration.value() < k_minimum_scenario_duration) {
    errors.emplace_back(base::format_message("the duration must be at least %s, but is %s", k_minimum_scenario_duration,
                                             duration.value()));
  }
  return errors;
}

nlohmann::json ConstantVusConfig::to_json() const {
  nlohmann::json json = base_json();
  json["vus"] = vus;
  json["duration"] = duration;
  return json;
}

}  // namespace vexa::scenarios

/*
 * Describes a scenario in which each VU runs its own fixed number of iterations. Only the VU count
 * is split between instances, through vu_share, on which the description, the VU steps and the
 * has_work test all rely. The iteration count stays whole because it applies to each VU.
 */
#include "scenarios/per_vu_iterations_config.h"

#include "base/message_format.h"
#include "scenarios/stage_checks.h"

namespace vexa::scenarios {

// The constructor sets the defaults and the readers then write into the new config's fields.
// Ranges are not checked here; that is left to validate.
base::Result<std::shared_ptr<PerVuIterationsConfig>> PerVuIterationsConfig::from_json(std::string name,
                                                                                      const nlohmann::json& raw) {
  auto config = std::make_shared<PerVuIterationsConfig>(std::move(name));
  base::Status read = config->read_json(raw, {
                                                 nullable_field("vus", config->vus),
                                                 nullable_field("iterations", config->iterations),
                                                 nullable_field("maxDuration", config->max_duration),
                                             });
  if (!read) return std::unexpected(std::move(read.error()));
  return config;
}

// With the sequence 0,1/3,1 and 5 VUs, the two segments get 2 and 3.
std::int64_t PerVuIterationsConfig::vu_share(const ExecutionTuple& tuple) const {
  return tuple.scale_int64(vus.value());
}

std::string PerVuIterationsConfig::get_description(const ExecutionTuple& tuple) const {
  return base::format_message("%d iterations for each of %d VUs%s", iterations.value(), vu_share(tuple),
                              info_suffix({base::format_message("maxDuration: %s", max_duration.value())}));
}

// The VUs are needed from the start until maxDuration plus gracefulStop, when the second step
// drops the need to zero. With 10s and 30s that step is at 40s. Offsets count from the scenario's
// own start, so startTime is not added.
std::vector<ExecutionStep> PerVuIterationsConfig::get_execution_requirements(const ExecutionTuple& tuple) const {
  return {
      ExecutionStep{base::Duration(0), to_vu_count(vu_share(tuple)), 0},
      ExecutionStep{saturating_add(max_duration.value(), get_graceful_stop()), 0, 0},
  };
}

// A small VU count can leave an instance idle: with 0,1/3,1 and 1 VU, only the second segment has
// work.
bool PerVuIterationsConfig::has_work(const ExecutionTuple& tuple) const {
  return vu_share(tuple) > 0 && iterations.value() > 0;
}

std::vector<base::Error> PerVuIterationsConfig::validate() const {
  std::vector<base::Error> errors = validate_base();
  if (vus.value() <= 0) errors.emplace_back("the number of VUs must be more than 0");
  if (iterations.value() <= 0) errors.emplace_back("the number of iterations must be more than 0");
  // A maxDuration of exactly the minimum passes.
  if (max_duration.value() < k_minimum_scenario_duration) {
    errors.emplace_back(base::format_message("the maxDuration must be at least %s, but is %s",
                                             k_minimum_scenario_duration, max_duration.value()));
  }
  return errors;
}

nlohmann::json PerVuIterationsConfig::to_json() const {
  nlohmann::json json = base_json();
  json["vus"] = vus;
  json["iterations"] = iterations;
  json["maxDuration"] = max_duration;
  return json;
}

}  // namespace vexa::scenarios

/*
 * Reads, checks, describes and writes back a scenario that starts iterations at a fixed rate.
 * from_json only fills the fields, so limits such as a positive rate are not enforced until
 * validate is called. The methods that take a tuple scale the VU counts to that tuple's share
 * first, and they take the maximum from effective_max_vus so that a missing maxVUs falls back to
 * the pre-allocated count.
 */
#include "scenarios/constant_arrival_rate_config.h"

#include "base/message_format.h"
#include "scenarios/arrival_rate_checks.h"
#include "scenarios/stage_checks.h"

namespace vexa::scenarios {

base::Result<std::shared_ptr<ConstantArrivalRateConfig>> ConstantArrivalRateConfig::from_json(
    std::string name, const nlohmann::json& raw) {
  auto config = std::make_shared<ConstantArrivalRateConfig>(std::move(name));
  base::Status read = config->read_json(raw, {
                                                 nullable_field("rate", config->rate),
                                                 nullable_field("timeUnit", config->time_unit),
                                                 nullable_field("duration", config->duration),
                                                 nullable_field("preAllocatedVUs", config->pre_allocated_vus),
                                                 nullable_field("maxVUs", config->max_vus),
                                             });
  if (!read) return std::unexpected(std::move(read.error()));
  // An unset maximum carries the pre-allocated count, still marked as not given.
  if (!config->max_vus.valid()) config->max_vus = base::NullInt::unset(config->pre_allocated_vus.value());
  return config;
}

std::string ConstantArrivalRateConfig::get_description(const ExecutionTuple& tuple) const {
  const std::int64_t max_share = tuple.scale_int64(effective_max_vus());
  const std::int64_t pre_allocated_share = tuple.scale_int64(pre_allocated_vus.value());
  // The rate per second, in the proportion of the VU pool that this instance holds.
  double per_second = 0;
  // Without VUs the rate stays 0, which also avoids dividing by a maximum of 0.
  if (max_share != 0) {
    // The factor 1e9 turns a rate per nanosecond into one per second. A rate of 600 per minute is
    // 10 per second, and an instance holding 5 of 20 VUs shows a quarter of it, 2.50.
    per_second = static_cast<double>(rate.value()) / static_cast<double>(time_unit.value().count()) * 1e9 *
                 (static_cast<double>(max_share) / static_cast<double>(effective_max_vus()));
  }
  return base::format_message(
      "%.2f iterations/s for %s%s", per_second, duration.value(),
      info_suffix({max_vus_fact(pre_allocated_share, max_share, pre_allocated_share < max_share)}));
}

std::vector<ExecutionStep> ConstantArrivalRateConfig::get_execution_requirements(const ExecutionTuple& tuple) const {
  // The VUs stay reserved through the graceful stop, as iterations may still be finishing after
  // the duration ends. The saturating sum keeps a huge duration from overflowing.
  return vu_pool_requirements(tuple.scale_int64(pre_allocated_vus.value()), tuple.scale_int64(effective_max_vus()),
                              saturating_add(duration.value(), get_graceful_stop()));
}

// Goes by the maximum, not the pre-allocated count: an instance whose pre-allocated share rounds
// to 0 still has work if its share of the maximum is positive.
bool ConstantArrivalRateConfig::has_work(const ExecutionTuple& tuple) const {
  return tuple.scale_int64(effective_max_vus()) > 0;
}

// Collects the problems instead of stopping at the first, so a user sees them together.
std::vector<base::Error> ConstantArrivalRateConfig::validate() const {
  std::vector<base::Error> errors = validate_base();
  if (!rate.valid()) {
    errors.emplace_back("the iteration rate isn't specified");
  } else if (rate.value() <= 0) {
    errors.emplace_back("the iteration rate must be more than 0");
  }
  // Has no check for being given because the field starts out as one second; get_description
  // divides by it, so 0 must be refused.
  if (time_unit.value() <= base::Duration(0)) errors.emplace_back("the timeUnit must be more than 0");
  if (!duration.valid()) {
    errors.emplace_back("the duration is unspecified");
  } else if (duration.value() < k_minimum_scenario_duration) {
    errors.emplace_back(base::format_message("the duration must be at least %s, but is %s", k_minimum_scenario_duration,
                                             duration.value()));
  }
  validate_vu_pool(pre_allocated_vus, max_vus, errors);
  return errors;
}

nlohmann::json ConstantArrivalRateConfig::to_json() const {
  nlohmann::json json = base_json();
  json["rate"] = rate;
  json["timeUnit"] = time_unit;
  json["duration"] = duration;
  json["preAllocatedVUs"] = pre_allocated_vus;
  json["maxVUs"] = max_vus;
  return json;
}

}  // namespace vexa::scenarios

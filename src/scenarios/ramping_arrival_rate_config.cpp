/*
 * Implements the scenario that starts iterations at a rate moving through stages, served by a pool
 * of VUs. from_json fills a config and validate reports unusable values as a list, so reading
 * alone doesn't prove a config usable. The planning methods scale the VU counts to the part of the
 * test that the tuple stands for.
 */
#include "scenarios/ramping_arrival_rate_config.h"

#include "base/message_format.h"
#include "scenarios/arrival_rate_checks.h"
#include "scenarios/stage_checks.h"

namespace vexa::scenarios {

base::Result<std::shared_ptr<RampingArrivalRateConfig>> RampingArrivalRateConfig::from_json(std::string name,
                                                                                            const nlohmann::json& raw) {
  auto config = std::make_shared<RampingArrivalRateConfig>(std::move(name));
  base::Status read = config->read_json(raw, {
                                                 nullable_field("startRate", config->start_rate),
                                                 nullable_field("timeUnit", config->time_unit),
                                                 stages_field("stages", config->stages),
                                                 nullable_field("preAllocatedVUs", config->pre_allocated_vus),
                                                 nullable_field("maxVUs", config->max_vus),
                                             });
  if (!read) return std::unexpected(std::move(read.error()));
  // An unset maximum carries the pre-allocated count, still marked as not given.
  if (!config->max_vus.valid()) config->max_vus = base::NullInt::unset(config->pre_allocated_vus.value());
  return config;
}

std::string RampingArrivalRateConfig::get_description(const ExecutionTuple& tuple) const {
  // Targets count iterations per timeUnit, so this converts to a rate per second: a largest target
  // of 300 with a one-minute unit is 300 / 60e9 * 1e9 = 5, and half a segment gets 2.5. A timeUnit
  // of zero, which validate refuses, would divide by zero here.
  const double largest_rate = static_cast<double>(largest_target(start_rate.value(), stages)) /
                              static_cast<double>(time_unit.value().count()) * 1e9 * tuple.segment().float_length();
  const std::int64_t pre_allocated_share = tuple.scale_int64(pre_allocated_vus.value());
  const std::int64_t max_share = tuple.scale_int64(effective_max_vus());
  return base::format_message(
      "Up to %.2f iterations/s for %s over %d stages%s", largest_rate, total_stage_duration(stages), stages.size(),
      info_suffix({max_vus_fact(pre_allocated_share, max_share, pre_allocated_vus.value() < effective_max_vus())}));
}

std::vector<ExecutionStep> RampingArrivalRateConfig::get_execution_requirements(const ExecutionTuple& tuple) const {
  // The pool is needed through the graceful stop too, and the saturating sum keeps very long
  // stages from overflowing.
  return vu_pool_requirements(tuple.scale_int64(pre_allocated_vus.value()), tuple.scale_int64(effective_max_vus()),
                              saturating_add(total_stage_duration(stages), get_graceful_stop()));
}

bool RampingArrivalRateConfig::has_work(const ExecutionTuple& tuple) const {
  // Tests the maximum, not the pre-allocated count, so an instance whose share is made of
  // unplanned VUs alone still has work.
  return tuple.scale_int64(effective_max_vus()) > 0;
}

std::vector<base::Error> RampingArrivalRateConfig::validate() const {
  std::vector<base::Error> errors = validate_base();
  // Zero is accepted: the rate may climb from nothing.
  if (start_rate.value() < 0) errors.emplace_back("the startRate value can't be negative");
  if (time_unit.value() <= base::Duration(0)) errors.emplace_back("the timeUnit must be more than 0");
  for (base::Error& error : validate_stages(stages)) errors.push_back(std::move(error));
  validate_vu_pool(pre_allocated_vus, max_vus, errors);
  return errors;
}

nlohmann::json RampingArrivalRateConfig::to_json() const {
  nlohmann::json json = base_json();
  json["startRate"] = start_rate;
  json["timeUnit"] = time_unit;
  // Creates the key up front, so a config without stages writes an empty list instead of leaving
  // the key out.
  json["stages"] = nlohmann::json::array();
  for (const Stage& stage : stages) json["stages"].push_back(stage_to_json(stage));
  json["preAllocatedVUs"] = pre_allocated_vus;
  json["maxVUs"] = max_vus;
  return json;
}

}  // namespace vexa::scenarios

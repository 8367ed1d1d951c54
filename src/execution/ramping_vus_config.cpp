/*
 * Turns a list of ramping stages into a plan of VU counts over time for one execution segment.
 * raw_execution_steps() walks the segment's own VUs and places each start or stop on the stage's
 * straight line; get_execution_requirements() then delays the stops by the ramp-down grace and
 * closes the plan with a zero. That result also answers has_work(). validate() is a separate step
 * that collects all errors of a config instead of stopping at the first.
 */
#include "execution/ramping_vus_config.h"

#include "base/message_format.h"
#include "execution/segmented_index.h"
#include "execution/stage_checks.h"

namespace vexa::execution {
namespace {

// Appends a step only when it changes the planned count.
void add_step(std::vector<ExecutionStep>& steps, base::Duration offset, std::int64_t planned) {
  const std::uint64_t count = to_vu_count(planned);
  if (!steps.empty() && steps.back().planned_vus == count) return;
  steps.push_back(ExecutionStep{offset, count, 0});
}

// end - duration * numerator / denominator, truncated toward zero; the product can pass 64 bits
// for long stages with many VUs.
base::Duration moment(base::Duration end, base::Duration duration, std::int64_t numerator, std::int64_t denominator) {
  // With an end of 10s, a duration of 10s and 3/10 the result is 7s, where a ramp from 0 to 10
  // reaches 7. On a ramp down both numbers are negative, so the quotient stays positive.
  const __int128 product = static_cast<__int128>(duration.count()) * numerator;
  return end - base::Duration(static_cast<std::int64_t>(product / denominator));
}

}  // namespace

base::Result<std::shared_ptr<RampingVusConfig>> RampingVusConfig::from_json(std::string name,
                                                                            const nlohmann::json& raw) {
  auto config = std::make_shared<RampingVusConfig>(std::move(name));
  base::Status read = config->read_json(raw, {
                                                 nullable_field("startVUs", config->start_vus),
                                                 stages_field("stages", config->stages),
                                                 nullable_field("gracefulRampDown", config->graceful_ramp_down),
                                             });
  if (!read) return std::unexpected(std::move(read.error()));
  return config;
}

std::vector<ExecutionStep> RampingVusConfig::raw_execution_steps(const ExecutionTuple& tuple,
                                                                 FinalZeroStep final_zero) const {
  std::vector<ExecutionStep> steps;
  steps.reserve(stages.size() * 2 + 2);
  SegmentedIndex index(tuple);
  SegmentedIndex::Position position = index.go_to(start_vus.value());
  steps.push_back(ExecutionStep{base::Duration(0), to_vu_count(position.scaled), 0});

  std::int64_t from = start_vus.value();
  base::Duration end(0);
  for (const Stage& stage : stages) {
    const std::int64_t to = stage.target.value();
    const base::Duration duration = stage.duration.value();
    end = saturating_add(end, duration);
    const std::int64_t difference = to - from;
    // A stage that holds its level only moves the end on; going further would make moment() divide
    // by zero.
    if (difference == 0) continue;
    if (duration <= base::Duration(0)) {
      position = index.go_to(to);
      add_step(steps, end, position.scaled);
    } else if (to < position.unscaled) {
      // Stepping back stops at the first member, whatever an invalid negative target asks for.
      while (position.unscaled > to && position.scaled > 0) {
        // In a segment that holds every VU, going from 10 to 0 in 10s takes the count to 9 at 1s
        // (9/10 of the duration before the end) and to 0 at 10s.
        add_step(steps, moment(end, duration, to - position.unscaled + 1, difference), position.scaled - 1);
        position = index.prev();
      }
    } else {
      // The loop leaves the index one member past the target. A ramp down directly after it starts
      // there, and its first step repeats the current count, which add_step() drops.
      while (position.unscaled <= to) {
        add_step(steps, moment(end, duration, to - position.unscaled, difference), position.scaled);
        position = index.next();
      }
    }
    from = to;
  }
  if (final_zero == FinalZeroStep::add && steps.back().planned_vus != 0) {
    steps.push_back(ExecutionStep{end, 0, 0});
  }
  return steps;
}

// Walks the raw steps with last_planned as the count still reserved: steps up pass at once, steps
// down wait for the grace. Take 10 VUs, 5 at 10s and 10 again at 20s: a grace of 30s reserves 10
// throughout, while one of 5s gives 5 at 15s and 10 at 20s.
std::vector<ExecutionStep> RampingVusConfig::reserve_vus_for_graceful_ramp_downs(
    const std::vector<ExecutionStep>& raw_steps, base::Duration end_offset) const {
  std::vector<ExecutionStep> result;
  if (raw_steps.empty()) return result;
  const base::Duration grace = graceful_ramp_down.value();
  result.push_back(raw_steps.front());
  std::uint64_t last_planned = raw_steps.front().planned_vus;
  for (std::size_t index = 1; index < raw_steps.size(); ++index) {
    const ExecutionStep& step = raw_steps[index];
    if (step.planned_vus > last_planned) {
      result.push_back(step);
      last_planned = step.planned_vus;
      continue;
    }
    if (step.planned_vus == last_planned) continue;

    // A step down: the stopping VUs stay reserved for the grace period unless the plan climbs back.
    const base::Duration reserved_until = saturating_add(step.time_offset, grace);
    bool climbs_back = false;
    for (std::size_t ahead = index + 1; ahead < raw_steps.size(); ++ahead) {
      if (raw_steps[ahead].time_offset > reserved_until) break;
      if (raw_steps[ahead].planned_vus >= last_planned) {
        // The loop's increment then lands on the step that climbed back, which is added if higher
        // and skipped if equal.
        index = ahead - 1;
        climbs_back = true;
        break;
      }
    }
    if (climbs_back) continue;
    // From the end offset on, the caller's closing zero applies. The scan above has just found no
    // climb back up to reserved_until.
    if (reserved_until >= end_offset) break;
    result.push_back(ExecutionStep{reserved_until, step.planned_vus, 0});
    last_planned = step.planned_vus;
  }
  return result;
}

std::string RampingVusConfig::get_description(const ExecutionTuple& tuple) const {
  const std::int64_t largest = tuple.scale_int64(largest_target(start_vus.value(), stages));
  return base::format_message("Up to %d looping VUs for %s over %d stages%s", largest, total_stage_duration(stages),
                              stages.size(),
                              info_suffix({base::format_message("gracefulRampDown: %s", graceful_ramp_down.value())}));
}

std::vector<ExecutionStep> RampingVusConfig::get_execution_requirements(const ExecutionTuple& tuple) const {
  // The zero is left out because VUs may still finish iterations after the last stage. If one is
  // needed it goes after the graceful stop: 60s of stages and a 30s stop put it at 90s.
  std::vector<ExecutionStep> steps = raw_execution_steps(tuple, FinalZeroStep::omit);
  const base::Duration end_offset = saturating_add(total_stage_duration(stages), get_graceful_stop());
  if (graceful_ramp_down.value() > base::Duration(0)) steps = reserve_vus_for_graceful_ramp_downs(steps, end_offset);
  if (steps.back().planned_vus != 0) steps.push_back(ExecutionStep{end_offset, 0, 0});
  return steps;
}

bool RampingVusConfig::has_work(const ExecutionTuple& tuple) const {
  for (const ExecutionStep& step : get_execution_requirements(tuple)) {
    if (step.planned_vus > 0) return true;
  }
  return false;
}

std::vector<base::Error> RampingVusConfig::validate() const {
  std::vector<base::Error> errors = validate_base();
  if (start_vus.value() < 0) errors.emplace_back("the number of start VUs can't be negative");
  if (largest_target(start_vus.value(), stages) <= 0) {
    errors.emplace_back("either startVUs or one of the stages' target values must be greater than 0");
  }
  for (base::Error& error : validate_stages(stages)) errors.push_back(std::move(error));
  if (start_vus.value() > k_max_vus) {
    errors.emplace_back(base::format_message("the startVUs exceed max limit of %d", k_max_vus));
  }
  for (std::size_t index = 0; index < stages.size(); ++index) {
    if (stages[index].target.value() > k_max_vus) {
      // The message counts stages from 1.
      errors.emplace_back(base::format_message("target for stage %d exceeds max limit of %d", index + 1, k_max_vus));
    }
  }
  return errors;
}

nlohmann::json RampingVusConfig::to_json() const {
  nlohmann::json json = base_json();
  json["startVUs"] = start_vus;
  // Set first so that a config without stages writes an empty array and not null.
  json["stages"] = nlohmann::json::array();
  for (const Stage& stage : stages) json["stages"].push_back(stage_to_json(stage));
  json["gracefulRampDown"] = graceful_ramp_down;
  return json;
}

}  // namespace vexa::execution

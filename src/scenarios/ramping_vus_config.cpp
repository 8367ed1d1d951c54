#include "scenarios/ramping_vus_config.h"

#include <deque>

#include "base/message_format.h"
#include "scenarios/segmented_index.h"
#include "scenarios/stage_checks.h"

namespace vexa::scenarios {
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
    if (difference == 0) continue;
    if (duration <= base::Duration(0)) {
      position = index.go_to(to);
      add_step(steps, end, position.scaled);
    } else if (to < position.unscaled) {
      // Stepping back stops at the first member, whatever an invalid negative target asks for.
      while (position.unscaled > to && position.scaled > 0) {
        add_step(steps, moment(end, duration, to - position.unscaled + 1, difference), position.scaled - 1);
        position = index.prev();
      }
    } else {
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

std::vector<ExecutionStep> RampingVusConfig::reserve_vus_for_graceful_ramp_downs(
    const std::vector<ExecutionStep>& raw_steps, base::Duration end_offset) const {
  std::vector<ExecutionStep> result;
  const std::size_t count = raw_steps.size();
  if (count == 0) return result;
  const base::Duration grace = graceful_ramp_down.value();
  // A step's count stays planned from its offset until grace after the next step replaced it, so
  // a VU stopped at T is counted until T + grace. The plan is the largest count still counted: a
  // sliding maximum, which stays in time order also when the plan climbs partly back within the
  // grace period (a walk that adds one reservation per step down would then go back in time).
  auto released_at = [&](std::size_t index) {
    return index + 1 < count ? saturating_add(raw_steps[index + 1].time_offset, grace) : base::Duration::max();
  };
  // Counted steps that no later counted step reaches, in order: the front plans the most.
  std::deque<std::size_t> largest;
  auto plan = [&](base::Duration offset) {
    const std::uint64_t planned = raw_steps[largest.front()].planned_vus;
    if (result.empty() || result.back().planned_vus != planned) result.push_back(ExecutionStep{offset, planned, 0});
  };
  std::size_t next_counted = 0;
  std::size_t next_released = 0;
  while (next_counted < count || next_released < count) {
    // At equal moments a step is counted before another is released: a climb back exactly at the
    // end of a reservation keeps the plan up.
    if (next_counted < count && raw_steps[next_counted].time_offset <= released_at(next_released)) {
      const std::size_t index = next_counted++;
      while (!largest.empty() && raw_steps[largest.back()].planned_vus <= raw_steps[index].planned_vus) {
        largest.pop_back();
      }
      largest.push_back(index);
      plan(raw_steps[index].time_offset);
      continue;
    }
    const base::Duration moment = released_at(next_released);
    // From the end offset on nothing is planned.
    if (moment >= end_offset) break;
    while (next_released < count && released_at(next_released) <= moment) {
      if (largest.front() == next_released) largest.pop_front();
      ++next_released;
    }
    plan(moment);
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
      errors.emplace_back(base::format_message("target for stage %d exceeds max limit of %d", index + 1, k_max_vus));
    }
  }
  return errors;
}

nlohmann::json RampingVusConfig::to_json() const {
  nlohmann::json json = base_json();
  json["startVUs"] = start_vus;
  json["stages"] = nlohmann::json::array();
  for (const Stage& stage : stages) json["stages"].push_back(stage_to_json(stage));
  json["gracefulRampDown"] = graceful_ramp_down;
  return json;
}

}  // namespace vexa::scenarios

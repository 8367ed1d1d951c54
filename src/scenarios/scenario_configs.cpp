/*
 * Reads a test's scenarios from JSON, checks them and merges their VU needs into one timeline.
 * Reading stops at the first error, while validation gathers the problems of all scenarios. For
 * planning, full_execution_requirements combines the steps of the single scenarios, and the
 * duration and VU maximums are then taken from its result. Those last functions expect the steps
 * in time order or as absolute counts, just as the merge produces them.
 */
#include "scenarios/scenario_configs.h"

#include <algorithm>

#include "base/json.h"
#include "base/message_format.h"
#include "scenarios/executor_config_registry.h"
#include "scenarios/stage_checks.h"
#include "scenarios/strict_json_reader.h"

namespace vexa::scenarios {

base::Result<ScenarioConfigs> scenario_configs_from_json(const nlohmann::json& value) {
  ScenarioConfigs configs;
  if (value.is_null()) return configs;
  if (!value.is_object()) {
    return base::fail(base::format_message("'%s' is not a valid scenarios object", base::dump_json(value)));
  }
  for (const auto& [name, raw] : value.items()) {
    // Stays empty for a missing or null "executor", an empty text and a null entry, so these cases
    // share the one error below.
    std::string type;
    if (raw.is_object()) {
      const auto executor = raw.find("executor");
      if (executor != raw.end() && !executor->is_null()) {
        if (!executor->is_string()) {
          return base::fail(base::format_message("the executor type of scenario '%s' must be a text", name));
        }
        type = executor->get<std::string>();
      }
    } else if (!raw.is_null()) {
      return base::fail(base::format_message("scenario '%s' must be an object", name));
    }
    if (type.empty()) {
      return base::fail(base::format_message("scenario '%s' doesn't have a specified executor type", name));
    }
    // The registry picks the config type by its name; the whole raw object is passed on,
    // "executor" key included.
    base::Result<std::shared_ptr<ExecutorConfig>> config = executor_config_registry().parse(name, type, raw);
    if (!config) return std::unexpected(std::move(config.error()));
    configs.emplace(name, std::move(*config));
  }
  return configs;
}

base::Result<ScenarioConfigs> scenario_configs_from_json_text(std::string_view text) {
  // Blank text, like null, means no scenarios.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return ScenarioConfigs();
  base::Result<nlohmann::json> value = parse_strict_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return scenario_configs_from_json(*value);
}

nlohmann::json scenario_configs_to_json(const ScenarioConfigs& configs) {
  // Starts as an object so that no scenarios are written as {} and not as null.
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [name, config] : configs) json[name] = config->to_json();
  return json;
}

std::vector<base::Error> validate_scenario_configs(const ScenarioConfigs& configs) {
  std::vector<base::Error> errors;
  for (const auto& [name, config] : configs) {
    const std::vector<base::Error> problems = config->validate();
    // A scenario without problems adds nothing, so an empty result means that the whole set
    // passed.
    if (problems.empty()) continue;
    std::string joined;
    for (const base::Error& problem : problems) {
      if (!joined.empty()) joined += ", ";
      joined += problem.message();
    }
    errors.emplace_back(base::format_message("scenario %s has configuration errors: %s", name, joined));
  }
  return errors;
}

std::vector<std::shared_ptr<const ExecutorConfig>> sorted_scenario_configs(const ScenarioConfigs& configs) {
  std::vector<std::shared_ptr<const ExecutorConfig>> sorted;
  sorted.reserve(configs.size());
  for (const auto& [name, config] : configs) sorted.push_back(config);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& left, const auto& right) {
    // The order doubles as the scenario index in full_execution_requirements, where it decides
    // which step comes first at equal moments.
    if (left->get_start_time() != right->get_start_time()) return left->get_start_time() < right->get_start_time();
    return left->get_name() < right->get_name();
  });
  return sorted;
}

// Replays the steps of all scenarios in time order, keeping the latest counts of each one and
// summing them after every step. If A plans 10 VUs from 0s to 30s, and B starts at 20s and plans 5
// for 30s, the result is 10 at 0s, 15 at 20s, 5 at 30s and 0 at 50s.
std::vector<ExecutionStep> full_execution_requirements(const ScenarioConfigs& configs, const ExecutionTuple& tuple) {
  struct TrackedStep {
    ExecutionStep step;
    std::size_t scenario;
  };
  const std::vector<std::shared_ptr<const ExecutorConfig>> sorted = sorted_scenario_configs(configs);
  std::vector<TrackedStep> tracked;
  for (std::size_t index = 0; index < sorted.size(); ++index) {
    const base::Duration start = sorted[index]->get_start_time();
    for (ExecutionStep step : sorted[index]->get_execution_requirements(tuple)) {
      // A scenario's offsets count from its own start; shift them to the test's start, saturating
      // instead of overflowing.
      step.time_offset = saturating_add(start, step.time_offset);
      tracked.push_back(TrackedStep{step, index});
    }
  }
  // Stability matters when one scenario has two steps at the same moment: the later one must still
  // be applied last.
  std::stable_sort(tracked.begin(), tracked.end(), [](const TrackedStep& left, const TrackedStep& right) {
    if (left.step.time_offset != right.step.time_offset) return left.step.time_offset < right.step.time_offset;
    return left.scenario < right.scenario;
  });

  std::vector<std::uint64_t> planned(sorted.size(), 0);
  std::vector<std::uint64_t> unplanned(sorted.size(), 0);
  std::vector<ExecutionStep> combined;
  for (const TrackedStep& tracked_step : tracked) {
    // A step carries absolute counts, not changes, so it replaces the scenario's previous ones.
    planned[tracked_step.scenario] = tracked_step.step.planned_vus;
    unplanned[tracked_step.scenario] = tracked_step.step.max_unplanned_vus;
    ExecutionStep sum{tracked_step.step.time_offset, 0, 0};
    for (std::size_t index = 0; index < sorted.size(); ++index) {
      sum.planned_vus += planned[index];
      sum.max_unplanned_vus += unplanned[index];
    }
    // Steps at the same moment are applied one by one, so the result can hold several entries with
    // equal offsets.
    if (combined.empty() || combined.back().planned_vus != sum.planned_vus ||
        combined.back().max_unplanned_vus != sum.max_unplanned_vus) {
      combined.push_back(sum);
    }
  }
  return combined;
}

base::Duration max_test_duration(const std::vector<ExecutionStep>& steps) {
  // Relies on time order: the last step is taken as the latest.
  return steps.empty() ? base::Duration(0) : steps.back().time_offset;
}

std::uint64_t max_planned_vus(const std::vector<ExecutionStep>& steps) {
  std::uint64_t largest = 0;
  for (const ExecutionStep& step : steps) largest = std::max(largest, step.planned_vus);
  return largest;
}

std::uint64_t max_possible_vus(const std::vector<ExecutionStep>& steps) {
  std::uint64_t largest = 0;
  // Adds up within each step, not across separate peaks: 10 + 0 followed by 2 + 5 gives 10, not
  // 15.
  for (const ExecutionStep& step : steps) largest = std::max(largest, step.planned_vus + step.max_unplanned_vus);
  return largest;
}

}  // namespace vexa::scenarios

#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "scenarios/execution_step.h"
#include "scenarios/execution_tuple.h"
#include "scenarios/executor_config.h"

namespace vexa::scenarios {

// The test's scenarios by name; the name is the key, not a field of the JSON object.
using ScenarioConfigs = std::map<std::string, std::shared_ptr<const ExecutorConfig>>;

// Reads the "scenarios" object through the process-wide executor type registry. null reads as no
// scenarios; the first bad entry (in name order) ends the reading.
base::Result<ScenarioConfigs> scenario_configs_from_json(const nlohmann::json& value);
// The same from text, refusing anything but a closing bracket after the value.
base::Result<ScenarioConfigs> scenario_configs_from_json_text(std::string_view text);
nlohmann::json scenario_configs_to_json(const ScenarioConfigs& configs);

// One error per scenario with problems: "scenario NAME has configuration errors: A, B".
std::vector<base::Error> validate_scenario_configs(const ScenarioConfigs& configs);

// By start time, ties by name.
std::vector<std::shared_ptr<const ExecutorConfig>> sorted_scenario_configs(const ScenarioConfigs& configs);

// The VU steps of all scenarios together, offsets from the test start: at each moment the sums of
// the scenarios' planned and unplanned VUs, listed whenever either sum changes.
std::vector<ExecutionStep> full_execution_requirements(const ScenarioConfigs& configs, const ExecutionTuple& tuple);

// The longest the test can run with these scenarios: the last step's offset.
base::Duration max_test_duration(const std::vector<ExecutionStep>& steps);
// The VUs the pool must hold (largest planned sum) and may need at most (largest planned plus unplanned).
std::uint64_t max_planned_vus(const std::vector<ExecutionStep>& steps);
std::uint64_t max_possible_vus(const std::vector<ExecutionStep>& steps);

}  // namespace vexa::scenarios

#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/nullable.h"
#include "scenarios/execution_step.h"
#include "scenarios/execution_tuple.h"
#include "scenarios/strict_json_reader.h"

namespace vexa::scenarios {

// Scenario options for other components; the browser section is carried here, never interpreted.
struct ScenarioOptions {
  std::optional<nlohmann::json> browser;

  bool operator==(const ScenarioOptions&) const = default;
};

// One scenario's record: its executor type and that type's settings. Records are immutable once
// read and are shared between tasks.
class ExecutorConfig {
 public:
  virtual ~ExecutorConfig() = default;

  // One line shown before the test starts, with this instance's share of the figures.
  virtual std::string get_description(const ExecutionTuple& tuple) const = 0;
  virtual const std::map<std::string, std::string>& get_env() const = 0;
  // The exported function to run: "default" when unset or empty.
  virtual std::string get_exec() const = 0;
  // The VU steps over time from the scenario's start, for this instance.
  virtual std::vector<ExecutionStep> get_execution_requirements(const ExecutionTuple& tuple) const = 0;
  virtual base::Duration get_graceful_stop() const = 0;
  virtual const std::string& get_name() const = 0;
  virtual const std::optional<ScenarioOptions>& get_scenario_options() const = 0;
  virtual base::Duration get_start_time() const = 0;
  virtual const std::map<std::string, std::string>& get_tags() const = 0;
  virtual const std::string& get_type() const = 0;
  // Whether this instance has anything to do in this scenario.
  virtual bool has_work(const ExecutionTuple& tuple) const = 0;
  bool is_distributable() const { return true; }
  // Every problem of the record; empty when it is valid.
  virtual std::vector<base::Error> validate() const = 0;

  // The record as JSON: "executor" and every key of its type, null for unset values. The name is
  // not written: it is the key of the enclosing map.
  virtual nlohmann::json to_json() const = 0;
};

// The settings every scenario has.
class BaseConfig : public ExecutorConfig {
 public:
  std::string name;
  std::string type;
  base::NullDuration start_time = base::NullDuration::unset(base::Duration(0));
  base::NullDuration graceful_stop = base::NullDuration::unset(std::chrono::seconds(30));
  std::map<std::string, std::string> env;
  base::NullString exec;
  std::map<std::string, std::string> tags;
  std::optional<ScenarioOptions> options;

  const std::map<std::string, std::string>& get_env() const override { return env; }
  std::string get_exec() const override;
  base::Duration get_graceful_stop() const override { return graceful_stop.value(); }
  const std::string& get_name() const override { return name; }
  const std::optional<ScenarioOptions>& get_scenario_options() const override { return options; }
  base::Duration get_start_time() const override { return start_time.value(); }
  const std::map<std::string, std::string>& get_tags() const override { return tags; }
  const std::string& get_type() const override { return type; }

 protected:
  BaseConfig(std::string name, std::string type) : name(std::move(name)), type(std::move(type)) {}

  // The common checks, in their fixed order.
  std::vector<base::Error> validate_base() const;
  // The common keys.
  nlohmann::json base_json() const;
  // Reads the common keys and the type's own fields strictly from raw.
  base::Status read_json(const nlohmann::json& raw, std::initializer_list<FieldReader> type_fields);
  // " (fact, fact, exec: f, startTime: 1s, gracefulStop: 30s)", or "" when there is nothing to list.
  std::string info_suffix(const std::vector<std::string>& type_facts) const;
};

// The smallest duration a scenario may run for.
inline constexpr base::Duration k_minimum_scenario_duration = std::chrono::seconds(1);

}  // namespace vexa::scenarios

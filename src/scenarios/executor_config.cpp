/*
 * Holds the settings common to the scenario types: reading them from JSON, checking them, writing
 * them back and listing them in descriptions. A concrete config passes its own field readers to
 * read_json and adds its own keys to base_json and its own errors to validate_base. Reading and
 * checking are separate steps, so a record that was read may still hold values that validate_base
 * reports.
 */
#include "scenarios/executor_config.h"

#include "base/message_format.h"

namespace vexa::scenarios {
namespace {

bool is_valid_scenario_name(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// An empty map is written as null, the same as other unset values.
nlohmann::json string_map_to_json(const std::map<std::string, std::string>& map) {
  if (map.empty()) return nullptr;
  return map;
}

}  // namespace

// An exec that is set but empty also falls back to "default" here, although validate_base reports
// it as an error.
std::string BaseConfig::get_exec() const {
  if (!exec.valid() || exec.value().empty()) return "default";
  return exec.value();
}

// Collects the problems instead of stopping at the first. An empty name yields two errors, as it
// also fails the character check. A startTime or gracefulStop of exactly zero is accepted.
std::vector<base::Error> BaseConfig::validate_base() const {
  std::vector<base::Error> errors;
  if (name.empty()) errors.emplace_back("scenario name can't be empty");
  if (!is_valid_scenario_name(name)) {
    errors.emplace_back("the scenario name should contain only numbers, latin letters, underscores, and dashes");
  }
  if (exec.valid() && exec.value().empty()) errors.emplace_back("exec value cannot be empty");
  if (type.empty()) errors.emplace_back("missing or empty type field");
  if (start_time.value() < base::Duration(0)) errors.emplace_back("the startTime can't be negative");
  if (graceful_stop.value() < base::Duration(0)) errors.emplace_back("the gracefulStop timeout can't be negative");
  return errors;
}

nlohmann::json BaseConfig::base_json() const {
  nlohmann::json json = {
      {"executor", type},
      {"startTime", start_time},
      {"gracefulStop", graceful_stop},
      {"env", string_map_to_json(env)},
      {"exec", exec},
      {"tags", string_map_to_json(tags)},
  };
  // Unlike the other keys, "options" is left out when unset; once present, a missing browser
  // section is written as null.
  if (options) json["options"] = {{"browser", options->browser.value_or(nullptr)}};
  return json;
}

// The lambda below captures this and is used only during the call. The common and type-specific
// readers are joined into one list so that a single strict pass knows all the accepted keys.
base::Status BaseConfig::read_json(const nlohmann::json& raw, std::initializer_list<FieldReader> type_fields) {
  std::vector<FieldReader> fields = {
      text_field("executor", type),
      nullable_field("startTime", start_time),
      nullable_field("gracefulStop", graceful_stop),
      string_map_field("env", env),
      nullable_field("exec", exec),
      string_map_field("tags", tags),
      {"options",
       [this](const nlohmann::json& value) -> base::Status {
         if (value.is_null()) {
           options.reset();
           return {};
         }
         // Read into a local first, so a failed read leaves the options as they were.
         ScenarioOptions read;
         if (base::Status status = read_strict_object(value, {free_form_field("browser", read.browser)}); !status) {
           return status;
         }
         options = std::move(read);
         return {};
       }},
  };
  fields.insert(fields.end(), type_fields.begin(), type_fields.end());
  return read_strict_object(raw, fields);
}

// The type's facts come first, then the common ones. Zero durations are skipped, but an exec that
// is set is listed even when empty. The leading space lets callers append the result directly:
// facts "a" and "b" alone give " (a, b)".
std::string BaseConfig::info_suffix(const std::vector<std::string>& type_facts) const {
  std::vector<std::string> facts = type_facts;
  if (exec.valid()) facts.push_back(base::format_message("exec: %s", exec.value()));
  if (start_time.value() > base::Duration(0))
    facts.push_back(base::format_message("startTime: %s", start_time.value()));
  if (graceful_stop.value() > base::Duration(0)) {
    facts.push_back(base::format_message("gracefulStop: %s", graceful_stop.value()));
  }
  if (facts.empty()) return "";
  std::string suffix = " (";
  for (std::size_t index = 0; index < facts.size(); ++index) {
    if (index > 0) suffix += ", ";
    suffix += facts[index];
  }
  return suffix + ")";
}

}  // namespace vexa::scenarios

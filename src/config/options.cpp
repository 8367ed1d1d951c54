/*
 * Merges, checks, reads and writes the options by visiting the field table, which pairs each
 * member with its JSON key and environment name; an empty key or name keeps a field out of that
 * format. The visitor hands each member to the option_values overload for its type, so these
 * functions contain almost no code for single fields. The exceptions are the four fields that
 * shape the load, which are merged as a group, and the cloud section. The visit is not cut short
 * on an error, so the readers keep a status and skip the remaining fields once it has failed.
 */
#include "config/options.h"

#include "base/duration.h"
#include "base/message_format.h"
#include "config/option_fields.h"
#include "config/option_values.h"

namespace vexa::config {

namespace values = option_values;

// Works on a copy, so neither layer changes.
Options Options::applied(const Options& higher) const {
  Options result = *this;
  result.apply(higher);
  return result;
}

void Options::apply(const Options& higher) {
  // A higher layer that names any way of shaping the load replaces the lower layer's shaping.
  if (higher.duration.valid() || higher.iterations.valid() || higher.stages || higher.scenarios) {
    // All four are cleared before any is copied, so shapes from two layers never mix: a lower
    // duration of 30s under a higher iterations of 10 gives iterations 10 and no duration. For the
    // same reason the higher layer must be a different object from this one.
    duration = base::NullDuration();
    iterations = base::NullInt();
    stages.reset();
    scenarios.reset();
    if (higher.duration.valid()) duration = higher.duration;
    if (higher.iterations.valid()) iterations = higher.iterations;
    if (higher.stages) {
      stages.emplace();
      for (const auto& stage : *higher.stages) {
        // A stage without a duration is dropped. If that removes all of them, the list is still
        // present but empty.
        if (!stage.duration.valid()) continue;
        scenarios::Stage kept = stage;
        kept.duration = base::NullDuration::of(stage.duration.value());
        stages->push_back(kept);
      }
    }
    if (higher.scenarios) scenarios = higher.scenarios;
  }

  visit_option_fields(
      [](const OptionField& field, auto& lower_value, const auto& higher_value) {
        // These were settled above. Merging them again field by field would bring back the stages
        // just dropped.
        if (field.json_key == "duration" || field.json_key == "iterations" || field.json_key == "stages" ||
            field.json_key == "scenarios") {
          return;
        }
        values::apply(lower_value, higher_value);
      },
      *this, higher);
}

std::vector<base::Error> Options::validate() const {
  std::vector<base::Error> errors;
  // Checked only when a non-empty sequence is given; a segment on its own has nothing to be found
  // in.
  if (execution_segment_sequence && !execution_segment_sequence->empty() &&
      !execution_segment_sequence->find_segment_position(execution_segment)) {
    errors.emplace_back(base::format_message("provided segment %s can't be found in sequence %s",
                                             scenarios::to_string(execution_segment),
                                             execution_segment_sequence->to_string()));
  }
  if (scenarios) {
    for (auto& error : scenarios::validate_scenario_configs(*scenarios)) errors.push_back(std::move(error));
  }
  // One is the smallest step of Duration, so this refuses zero and negative values. An unspecified
  // time-out is not checked.
  if (setup_timeout.valid() && setup_timeout.value() < base::Duration(1)) {
    errors.emplace_back("setupTimeout must be positive");
  }
  return errors;
}

void Options::for_each_specified(
    const std::function<void(std::string_view key, const nlohmann::json& value)>& callback) const {
  visit_option_fields(
      [&](const OptionField& field, const auto& value) {
        if (field.json_key.empty() || !values::specified(value)) return;
        callback(field.json_key, values::to_json(value));
      },
      *this);
}

// Changes the options in place. A key missing from the object leaves its field alone, while a null
// is passed to the field's reader. On an error, fields visited earlier keep their new values.
base::Status read_options_json(Options& options, const nlohmann::json& object, UnknownKeys unknown_keys) {
  if (!object.is_object()) {
    return base::fail(base::format_message("json: cannot unmarshal %s into the options object", object.type_name()));
  }
  std::map<std::string_view, bool> known;
  base::Status status;
  visit_option_fields(
      [&](const OptionField& field, auto& value) {
        // Holds on to the first error in visiting order, since a later successful field must not
        // hide it.
        if (field.json_key.empty() || !status) return;
        known[field.json_key] = true;
        auto found = object.find(std::string(field.json_key));
        if (found == object.end()) return;
        if (auto read = values::from_json(value, *found); !read) {
          status =
              base::fail(base::Error::wrap(read.error(), base::format_message("invalid value of %q", field.json_key)));
        }
      },
      options);
  if (!status) return status;
  // Runs after the visit because only then does the set of known keys cover the whole table.
  if (unknown_keys == UnknownKeys::refuse) {
    for (const auto& [key, value] : object.items()) {
      if (!known.contains(key)) return base::fail(base::format_message("json: unknown field %q", key));
    }
  }
  return {};
}

void write_options_json(const Options& options, nlohmann::ordered_json& object) {
  visit_option_fields(
      [&](const OptionField& field, const auto& value) {
        if (field.json_key.empty()) return;
        // The hosted-service section is left out when empty.
        if (field.json_key == "cloud" && !values::specified(value)) return;
        object[std::string(field.json_key)] = values::to_json(value);
      },
      options);
}

// Variables that match no field are ignored. A variable set to empty text still counts as found
// and goes to the field's text reader.
base::Status read_options_environment(Options& options, const std::map<std::string, std::string>& environment) {
  base::Status status;
  visit_option_fields(
      [&](const OptionField& field, auto& value) {
        if (field.environment_name.empty() || !status) return;
        auto found = environment.find(std::string(field.environment_name));
        if (found == environment.end()) return;
        if (auto read = values::from_text(value, found->second); !read) {
          status =
              base::fail(base::Error::wrap(read.error(), base::format_message("invalid %s", field.environment_name)));
        }
      },
      options);
  return status;
}

}  // namespace vexa::config

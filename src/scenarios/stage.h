#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/nullable.h"

namespace vexa::scenarios {

// One leg of a ramping scenario: move linearly to target over duration.
struct Stage {
  base::NullDuration duration;
  base::NullInt target;

  bool operator==(const Stage&) const = default;
};

// Reads the command-line form "30s:10": cut at the first ":", an empty part leaves its field unset.
base::Result<Stage> parse_stage(std::string_view text);
// "30s:10", with an empty part for an unset field.
std::string to_string(const Stage& stage);

// {"duration": "30s", "target": 10}, null for unset fields; unknown keys are refused.
nlohmann::json stage_to_json(const Stage& stage);
base::Result<Stage> stage_from_json(const nlohmann::json& value);

}  // namespace vexa::scenarios

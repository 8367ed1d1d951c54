#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/nullable.h"
#include "config/options.h"

namespace vexa::config {

// What the command layer consolidates: the test's options plus the run's own settings.
struct Config {
  Options options;
  // Output specifications, such as "json=results.json".
  std::vector<std::string> out;
  base::NullBool linger;
  base::NullBool no_usage_report;
  base::NullBool web_dashboard;
  base::NullBool no_archive_upload;
  // Raw sections kept for the hosted service.
  std::map<std::string, nlohmann::json> collectors;

  void apply(const Config& higher);
  Config applied(const Config& higher) const;
};

// A JSON object with the options at the top level and the run's settings beside them; keys of
// neither are refused.
base::Result<Config> config_from_json(const nlohmann::json& object);
nlohmann::ordered_json config_to_json(const Config& config);
// The fields that have a VEXA_ environment variable.
base::Result<Config> config_from_environment(const std::map<std::string, std::string>& environment);

}  // namespace vexa::config

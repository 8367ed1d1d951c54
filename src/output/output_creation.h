#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "metrics/builtin_metrics.h"
#include "output/output.h"
#include "output/output_table.h"
#include "output/params.h"

namespace vexa::output {

// One --out value split at its first "=": "csv=fileName=a.csv" is type "csv", argument "fileName=a.csv".
struct OutputSpecification {
  std::string type;
  std::string argument;

  bool operator==(const OutputSpecification&) const = default;
};
OutputSpecification parse_output_specification(std::string_view value);

// What the run command hands over to create its outputs.
struct OutputRequest {
  // The --out values, in command-line order.
  std::vector<std::string> out;
  // Option webDashboard: adds "web-dashboard" after the --out values.
  bool web_dashboard = false;
  // The configuration's "collectors" table: each output's JSON entry by output name.
  std::map<std::string, nlohmann::json> collectors;
  // Every field but the type, argument and JSON entry is given to each output as it is.
  Params common;
  // Given to outputs that take thresholds, when the test has any.
  ThresholdsByMetric thresholds;
  // Given to outputs that take them; may be null.
  const metrics::BuiltinMetrics* builtin_metrics = nullptr;
};

// Constructs every requested output, keeping the command-line order. The first unknown name or
// failed construction fails the whole creation.
base::Result<std::vector<std::shared_ptr<Output>>> create_outputs(const OutputTable& table,
                                                                  const OutputRequest& request);

}  // namespace vexa::output

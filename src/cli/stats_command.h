#pragma once

#include <string>
#include <vector>

#include "api/documents.h"
#include "base/error.h"
#include "cli/global_state.h"

namespace vexa::cli {

// The metrics as the stats command prints them: a YAML list with name, type, contains, tainted and sample.
std::string metrics_yaml(const std::vector<api::MetricAttributes>& metrics);

// Reads the metrics of the running test on the --address flag and prints them as YAML.
base::Status run_stats_command(GlobalState& state);

}  // namespace vexa::cli

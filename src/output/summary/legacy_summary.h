#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/json.h"
#include "output/summary/summary_record.h"

namespace vexa::config {
struct Options;
}

namespace vexa::output::summary {

// One check of the run's group tree, with its counts at the end of the run.
struct LegacyCheck {
  std::string name;
  std::string path;
  std::string id;
  std::int64_t passes = 0;
  std::int64_t fails = 0;
};

// One group of the run's group tree (the root has an empty name and path).
struct LegacyGroup {
  std::string name;
  std::string path;
  std::string id;
  // In creation order.
  std::vector<LegacyGroup> groups;
  std::vector<LegacyCheck> checks;
};

// What the older summary shape is made from.
struct LegacySummary {
  // The metrics engine's observed metrics, submetrics included; their sinks are final.
  std::vector<metrics::Metric*> metrics;
  LegacyGroup root_group;
  base::Duration test_run_duration{0};
  bool no_color = false;
  bool stdout_is_terminal = false;
  bool stderr_is_terminal = false;
};

// The data object handed to handleSummary unless the machine-readable summary is on: `root_group`,
// `options`, `state`, `metrics` and, when the setup data parses as JSON, `setup_data`. An invalid
// trend statistic is the only error.
base::Result<base::OrderedJson> legacy_data_json(const LegacySummary& legacy, const config::Options& options,
                                                 const ThresholdOutcomeReader& read_thresholds,
                                                 const std::optional<std::string>& setup_data);

}  // namespace vexa::output::summary

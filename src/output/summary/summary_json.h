#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/json.h"
#include "output/summary/summary_record.h"

namespace vexa::output::summary {

// The report object the text renderer and a script's handleSummary read: `thresholds`, `checks`
// (null without checks), `metrics` (by category key), `groups` (in order of first appearance) and
// `scenarios`.
base::OrderedJson report_json(const Summary& summary);

// What the machine-readable summary says about the run besides its results.
struct MachineReadableRun {
  // The script's source text; left out when absent.
  std::optional<std::string> script;
  // A hosted-service output was present: the execution is "cloud" rather than "local".
  bool cloud = false;
  std::chrono::system_clock::time_point generated_at;
  // The program's version without a leading "v", such as "2.0.0-rc1".
  std::string program_version;
};

// The machine-readable summary, format version "1.0.0", with its keys in their fixed order.
base::OrderedJson machine_readable_summary_json(const Summary& summary, const MachineReadableRun& run);

// An RFC 3339 UTC timestamp with the fraction of the second that is not zero, such as
// "2024-01-01T00:00:00.5Z".
std::string format_timestamp(std::chrono::system_clock::time_point time);

}  // namespace vexa::output::summary

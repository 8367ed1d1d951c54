#pragma once

#include <map>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "output/summary/legacy_summary.h"
#include "output/summary/summary_json.h"
#include "output/summary/summary_record.h"

namespace vexa::js {

class ScriptRunner;

// What the end-of-test summary is made from.
struct SummaryHandlerInput {
  // The summary of the summary output; null when that output is disabled, and then the legacy data
  // object also serves as the report.
  const output::summary::Summary* summary = nullptr;
  output::summary::LegacySummary legacy;
  output::summary::ThresholdOutcomeReader read_thresholds;
  // Script text, hosted-service flag, building time and program version of the machine-readable form.
  output::summary::MachineReadableRun run;
  // The summaryExport path; empty when unset.
  std::string summary_export;
};

// The longest handleSummary may take.
inline constexpr std::chrono::seconds k_handle_summary_time_limit{120};

// Hands the results to the script's handleSummary (when exported) inside a fresh VU 0 and completes
// them with the text report and the export file. Maps each destination ("stdout", "stderr" or a file
// path) to its bytes. A throwing handleSummary is logged and the default report is produced; past
// 120 seconds the error is a time-out with exit code 102.
base::Result<std::map<std::string, std::string>> handle_summary(ScriptRunner& runner, const base::Context& context,
                                                                const SummaryHandlerInput& input);

}  // namespace vexa::js

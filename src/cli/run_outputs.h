#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/global_state.h"
#include "cli/test_loading.h"
#include "js/modules/core/group_summary.h"
#include "metrics/metrics_ingester.h"
#include "output/output.h"
#include "output/params.h"
#include "scenarios/execution_step.h"

namespace vexa::cli {

// The outputs of a run in their order, and the descriptions the execution banner lists.
struct RunOutputs {
  std::vector<std::shared_ptr<output::Output>> list;
  std::vector<std::string> descriptions;
};

// The outputs named with --out (and the web dashboard), built from the test's configuration.
base::Result<RunOutputs> create_run_outputs(GlobalState& state, const LoadedAndConfiguredTest& test,
                                            const std::vector<scenarios::ExecutionStep>& plan);

// A console writer as the text writer outputs write their console text to.
std::shared_ptr<output::TextWriter> console_text_writer(std::shared_ptr<log::ConsoleWriter> writer);

// The run's group tree seen as an output: it rebuilds groups and checks from the samples.
std::shared_ptr<output::Output> group_summary_output(std::shared_ptr<js::modules::GroupSummary> summary);

// The metrics engine's ingester seen as an output of the run.
std::shared_ptr<output::Output> ingester_output(std::shared_ptr<metrics::MetricsIngester> ingester);

}  // namespace vexa::cli

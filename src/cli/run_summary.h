#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "cli/global_state.h"
#include "cli/test_loading.h"
#include "js/modules/core/group_tree.h"
#include "js/run/script_runner.h"
#include "metrics/metrics_engine.h"
#include "output/summary/legacy_summary.h"
#include "output/summary/summary_output.h"

namespace vexa::cli {

// The end-of-test summary of a run: the output that collects what it needs while the test runs,
// and the generation that hands it to the script's handleSummary and writes the results.
class RunSummary {
 public:
  RunSummary(GlobalState& state, const LoadedAndConfiguredTest& test,
             std::shared_ptr<output::summary::SummaryOutput> output);

  std::shared_ptr<output::Output> output() const { return m_output; }
  // After the run: builds the summary, calls handleSummary and writes its results. Failures are
  // logged and never change the exit code.
  void generate(js::ScriptRunner& runner, const base::Context& global, base::Duration test_run_duration,
                metrics::MetricsEngine& engine);
  // The run's group tree, for the summary's root group; it must outlive generate().
  void set_group_tree(const js::modules::Group* root) { m_group_tree = root; }

 private:
  GlobalState& m_state;
  const LoadedAndConfiguredTest& m_test;
  std::shared_ptr<output::summary::SummaryOutput> m_output;
  const js::modules::Group* m_group_tree = nullptr;
};

// The group tree in the shape the summary data carries.
output::summary::LegacyGroup legacy_group_of(const js::modules::Group& group);

// Null when the summary output could not be made (logged as an error; the run goes on).
std::unique_ptr<RunSummary> make_run_summary(GlobalState& state, const LoadedAndConfiguredTest& test,
                                             metrics::MetricsEngine& engine, const std::string& summary_mode);

// Writes what handleSummary returned: "stdout", "stderr", or a file path (created or truncated).
base::Status write_summary_results(GlobalState& state, const std::map<std::string, std::string>& results);

}  // namespace vexa::cli

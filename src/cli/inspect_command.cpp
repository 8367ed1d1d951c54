/*
 * Loads a test and prints its options as JSON on standard output, in one of two depths. The short
 * path loads the script and checks its thresholds, then prints the options of the bundle. The
 * longer path also configures the test, prints the derived options and adds totals computed from
 * the execution steps. Output is written once at the end, so a failure on either path prints no
 * partial JSON.
 */
#include "cli/inspect_command.h"

#include "base/json.h"
#include "cli/test_loading.h"
#include "scenarios/execution_tuple.h"
#include "scenarios/scenario_configs.h"

namespace vexa::cli {

base::Status run_inspect_command(GlobalState& state, const std::string& argument,
                                 config::RuntimeOptions runtime_options, ExecutionRequirements requirements) {
  base::OrderedJson printed = base::OrderedJson::object();
  if (requirements == ExecutionRequirements::skip) {
    auto test = load_local_test(state, argument, std::move(runtime_options));
    if (!test) return base::fail(test.error());
    // The options shown must be the ones a run would accept.
    if (auto thresholds = load_test_thresholds(*test, test->bundle->options(), *state.logger); !thresholds) {
      return base::fail(thresholds.error());
    }
    config::write_options_json(test->bundle->options(), printed);
  } else {
    auto configured = load_and_configure_local_test(state, argument, std::move(runtime_options), config::Config{});
    if (!configured) return base::fail(configured.error());
    const config::Options& options = configured->derived.options;
    auto tuple = scenarios::new_execution_tuple(
        options.execution_segment, options.execution_segment_sequence.value_or(scenarios::ExecutionSegmentSequence()));
    if (!tuple) return base::fail(tuple.error());
    const auto steps =
        scenarios::full_execution_requirements(options.scenarios.value_or(scenarios::ScenarioConfigs()), *tuple);
    std::uint64_t max_vus = 0;
    // Planned and unplanned VUs are added within each step before taking the maximum. Steps of
    // 10+0 and 5+20 give 25, not the 30 that separate maxima would give.
    for (const auto& step : steps) max_vus = std::max(max_vus, step.planned_vus + step.max_unplanned_vus);
    config::write_options_json(options, printed);
    // The last step's offset serves as the total length; without steps the duration is zero.
    printed["totalDuration"] = base::format_duration(steps.empty() ? base::Duration::zero() : steps.back().time_offset);
    printed["maxVUs"] = max_vus;
  }
  state.stdout_writer->write(base::dump_json(printed, 2) + "\n");
  return {};
}

}  // namespace vexa::cli

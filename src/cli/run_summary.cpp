/*
 * Builds the end-of-test summary and delivers what the script makes of it. make_run_summary
 * creates the output that gathers data during the test; after the run, generate() asks that output
 * for its summary, adds console settings, the legacy data and the script's details, and passes it
 * all through js::handle_summary. The result maps destinations to text, which
 * write_summary_results sends to the console or to files. Both the output and the handler input
 * are given threshold_outcomes, so they read pass and fail marks alike. An error at one stage is
 * logged and skips the stages after it.
 */
#include "cli/run_summary.h"

#include <unistd.h>

#include "base/message_format.h"
#include "base/secret_values.h"
#include "cli/run_outputs.h"
#include "cli/version.h"
#include "js/run/summary_handler.h"
#include "metrics/thresholds.h"

namespace vexa::cli {

namespace {

// Reads last_failed at the time of the call, so an outcome is only as final as the latest
// evaluation of that threshold. A metric without thresholds gives an empty list.
std::vector<output::summary::ThresholdOutcome> threshold_outcomes(const metrics::Metric& metric) {
  std::vector<output::summary::ThresholdOutcome> outcomes;
  if (const auto& thresholds = metric.thresholds()) {
    for (const auto& threshold : thresholds->list()) outcomes.push_back({threshold.source, threshold.last_failed});
  }
  return outcomes;
}

// File names of the summary are relative to the working directory.
std::string absolute_path(GlobalState& state, const std::string& path) {
  // With the working directory /work, out.json becomes /work/out.json. If the directory cannot be
  // read, the name is passed on unchanged instead of failing here.
  if (path.starts_with("/")) return path;
  auto pwd = state.get_working_directory();
  return pwd ? *pwd + "/" + path : path;
}

}  // namespace

RunSummary::RunSummary(GlobalState& state, const LoadedAndConfiguredTest& test,
                       std::shared_ptr<output::summary::SummaryOutput> output)
    : m_state(state), m_test(test), m_output(std::move(output)) {}

std::unique_ptr<RunSummary> make_run_summary(GlobalState& state, const LoadedAndConfiguredTest& test,
                                             metrics::MetricsEngine&, const std::string&) {
  output::Params params;
  params.output_type = "summary";
  // The logger stays owned by the state, so this shared pointer gets a deleter that does nothing.
  // The state must therefore outlive the output.
  params.logger = std::shared_ptr<base::Logger>(state.logger.get(), [](base::Logger*) {});
  params.environment = state.environment;
  params.standard_output = console_text_writer(state.stdout_writer);
  params.standard_error = console_text_writer(state.stderr_writer);
  params.file_system = state.file_system;
  params.working_directory = test.test.pwd;
  params.script_path = test.test.source.url.to_string();
  params.script_options = test.derived.options;
  params.runtime_options = test.test.runtime_options;
  auto made = output::summary::SummaryOutput::create(params, threshold_outcomes);
  if (!made) {
    state.logger->error("failed to initialize the end-of-test summary output", {{"error", made.error().message()}});
    return nullptr;
  }
  return std::make_unique<RunSummary>(state, test, std::shared_ptr<output::summary::SummaryOutput>(std::move(*made)));
}

void RunSummary::generate(js::ScriptRunner& runner, const base::Context& global, base::Duration test_run_duration,
                          metrics::MetricsEngine& engine) {
  const config::Options options = runner.options();
  std::vector<metrics::Metric*> observed;
  // Takes the engine's lock itself.
  for (const auto& [name, metric] : engine.observed_metrics()) observed.push_back(metric);
  auto summary = m_output->summary(test_run_duration, observed, options);
  if (!summary) {
    m_state.logger->error("failed to handle the end-of-test summary", {{"error", summary.error().message()}});
    return;
  }
  summary->no_color = m_state.flags.no_color;
  // Colours need both a terminal on stdout and the no-colour flag unset, so redirected output
  // stays plain.
  summary->enable_colors = !m_state.flags.no_color && m_state.stdout_writer->is_terminal();
  summary->new_machine_readable_summary = m_test.test.runtime_options.new_machine_readable_summary.value();

  js::SummaryHandlerInput input;
  // Points at the local summary, which lives until generate() returns and so covers the handler
  // call below.
  input.summary = &*summary;
  input.legacy.metrics = observed;
  input.legacy.test_run_duration = test_run_duration;
  // Without a tree set beforehand, the root group keeps its default value.
  if (m_group_tree != nullptr) input.legacy.root_group = legacy_group_of(*m_group_tree);
  input.legacy.no_color = m_state.flags.no_color;
  input.legacy.stdout_is_terminal = m_state.stdout_writer->is_terminal();
  input.legacy.stderr_is_terminal = m_state.stderr_writer->is_terminal();
  input.read_thresholds = threshold_outcomes;
  input.run.script = m_test.test.source.data;
  input.run.generated_at = std::chrono::system_clock::now();
  // The version is handed over without its first character.
  input.run.program_version = std::string(k_version.substr(1));
  input.summary_export = m_test.test.runtime_options.summary_export.value();

  auto results = js::handle_summary(runner, global, input);
  if (!results) {
    m_state.logger->error("failed to handle the end-of-test summary", {{"error", results.error().message()}});
    return;
  }
  if (auto written = write_summary_results(m_state, *results); !written) {
    m_state.logger->error("failed to handle the end-of-test summary", {{"error", written.error().message()}});
  }
}

// Copies the tree recursively, keeping the order of ordered_groups and ordered_checks. Pass and
// fail counts are read as they stand, so a call during the run gives interim numbers.
output::summary::LegacyGroup legacy_group_of(const js::modules::Group& group) {
  output::summary::LegacyGroup legacy{group.name(), group.path(), group.id(), {}, {}};
  for (const js::modules::Group* child : group.ordered_groups()) legacy.groups.push_back(legacy_group_of(*child));
  for (const js::modules::Check* check : group.ordered_checks()) {
    legacy.checks.push_back({check->name(), check->path(), check->id(), check->passes(), check->fails()});
  }
  return legacy;
}

// One file that cannot be written does not hold back the others: failures are gathered and
// returned as a single error, one indented line each, after every destination was tried.
base::Status write_summary_results(GlobalState& state, const std::map<std::string, std::string>& results) {
  std::vector<std::string> failures;
  for (const auto& [destination, written_content] : results) {
    // handleSummary may return a secret the script read; it is replaced like everywhere else.
    const std::string content = base::redact_secrets(written_content);
    // Only the exact names mean the console; a script that returns ./stdout gets a file of that
    // name in the working directory.
    if (destination == "stdout") {
      state.stdout_writer->write(content);
    } else if (destination == "stderr") {
      state.stderr_writer->write(content);
    } else if (auto written = state.file_system->write_file(absolute_path(state, destination), content); !written) {
      failures.push_back(base::format_message("could not open '%s': %s", destination, written.error().message()));
    }
  }
  if (failures.empty()) return {};
  std::string message = "Could not save some summary information:";
  for (const auto& failure : failures) message += "\n\t- " + failure;
  return base::fail(message);
}

}  // namespace vexa::cli

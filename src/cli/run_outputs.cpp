/*
 * Builds the outputs of a run and adapts other sample consumers to the same interface.
 * create_run_outputs gathers the built-in and extension constructors in a table, fills one request
 * from the test's configuration and the global state, and lets the output library create what was
 * asked for. Small private adapters wrap the console writers, the metrics ingester and the group
 * summary; each shares ownership of what it wraps and forwards calls to it, and the factory
 * functions hand them out as interface pointers.
 */
#include "cli/run_outputs.h"

#include "base/extension_registry.h"
#include "dashboard/dashboard_output.h"
#include "output/csv/csv_output.h"
#include "output/influxdb/influxdb_output.h"
#include "output/json/json_output.h"
#include "output/output_creation.h"
#include "output/output_table.h"
#include "output/prometheus/prometheus_output.h"

namespace vexa::cli {

namespace {

// Console text written through the run's console writer.
class ConsoleText final : public output::TextWriter {
 public:
  explicit ConsoleText(std::shared_ptr<log::ConsoleWriter> writer) : m_writer(std::move(writer)) {}
  // The console writer answers with a bool, which is turned into a status here so that outputs can
  // pass the failure on.
  base::Status write(std::string_view text) override {
    if (!m_writer->write(text)) return base::fail("could not write to the console");
    return {};
  }

 private:
  std::shared_ptr<log::ConsoleWriter> m_writer;
};

// Gives the ingester the Output interface by forwarding. Start and stop act on the shared ingester
// itself, so whoever else holds it sees their effect.
class IngesterOutput final : public output::Output {
 public:
  explicit IngesterOutput(std::shared_ptr<metrics::MetricsIngester> ingester) : m_ingester(std::move(ingester)) {}
  void add_metric_samples(const output::SampleBatch& batch) override { m_ingester->add_metric_samples(batch); }
  std::string description() const override { return std::string(m_ingester->description()); }
  base::Status start() override { return m_ingester->start(); }
  base::Status stop() override { return m_ingester->stop(); }

 private:
  std::shared_ptr<metrics::MetricsIngester> m_ingester;
};

// The same forwarding for the group summary, which keeps its own state; the adapter adds none.
class GroupSummaryOutput final : public output::Output {
 public:
  explicit GroupSummaryOutput(std::shared_ptr<js::modules::GroupSummary> summary) : m_summary(std::move(summary)) {}
  void add_metric_samples(const output::SampleBatch& batch) override { m_summary->add_metric_samples(batch); }
  std::string description() const override { return std::string(m_summary->description()); }
  base::Status start() override { return m_summary->start(); }
  base::Status stop() override { return m_summary->stop(); }

 private:
  std::shared_ptr<js::modules::GroupSummary> m_summary;
};

// What outputs are told of the test's thresholds: each key's expressions and abort settings.
output::ThresholdsByMetric describe_thresholds(const std::map<std::string, metrics::Thresholds>& thresholds) {
  output::ThresholdsByMetric described;
  for (const auto& [key, list] : thresholds) {
    // Indexing creates the entry before any threshold is read, so a key with an empty list still
    // appears, with no descriptions.
    std::vector<output::ThresholdDescription>& descriptions = described[key];
    for (const metrics::Threshold& threshold : list.list()) {
      descriptions.push_back({threshold.source, threshold.abort_on_fail, threshold.abort_grace_period});
    }
  }
  return described;
}

}  // namespace

// The caller can keep its own pointer to the summary and read there what the samples sent through
// this output have built up.
std::shared_ptr<output::Output> group_summary_output(std::shared_ptr<js::modules::GroupSummary> summary) {
  return std::make_shared<GroupSummaryOutput>(std::move(summary));
}

std::shared_ptr<output::TextWriter> console_text_writer(std::shared_ptr<log::ConsoleWriter> writer) {
  return std::make_shared<ConsoleText>(std::move(writer));
}

std::shared_ptr<output::Output> ingester_output(std::shared_ptr<metrics::MetricsIngester> ingester) {
  return std::make_shared<IngesterOutput>(std::move(ingester));
}

base::Result<RunOutputs> create_run_outputs(GlobalState& state, const LoadedAndConfiguredTest& test,
                                            const std::vector<scenarios::ExecutionStep>& plan) {
  // Each name is paired with the function that creates that output; the extension registry is
  // passed along so that the table can cover extensions too. If the table cannot be made, no
  // output is created.
  auto table = output::OutputTable::make({{"json", output::new_json_output},
                                          {"csv", output::new_csv_output},
                                          {"influxdb", output::new_influxdb_output},
                                          {"experimental-prometheus-rw", output::new_prometheus_output},
                                          {"web-dashboard", dashboard::new_dashboard_output}},
                                         base::extension_registry());
  if (!table) return base::fail(table.error());
  output::OutputRequest request;
  request.out = test.derived.out;
  request.web_dashboard = test.derived.web_dashboard.value();
  request.collectors = test.derived.collectors;
  // Passed by pointer, not copied, so the test has to stay alive while the request is in use.
  request.builtin_metrics = &test.test.builtin_metrics;
  request.thresholds = describe_thresholds(test.thresholds);
  // A reference into the request: the assignments below fill request.common itself, and
  // create_outputs sees them without a further copy.
  output::Params& common = request.common;
  // The logger outlives the run; outputs only borrow it.
  common.logger = std::shared_ptr<base::Logger>(state.logger.get(), [](base::Logger*) {});
  common.environment = state.environment;
  // Both adapters write through the run's own console writers, so output text takes the same way
  // to the terminal as the rest of the run's text.
  common.standard_output = std::make_shared<ConsoleText>(state.stdout_writer);
  common.standard_error = std::make_shared<ConsoleText>(state.stderr_writer);
  common.file_system = state.file_system;
  common.working_directory = test.test.pwd;
  common.script_path = test.test.source.url.to_string();
  common.script_options = test.derived.options;
  common.runtime_options = test.test.runtime_options;
  common.execution_plan = plan;
  // Comes after every field is set, as the outputs are made from the request in this call. One
  // failure here fails the whole function.
  auto outputs = output::create_outputs(*table, request);
  if (!outputs) return base::fail(outputs.error());
  RunOutputs run_outputs;
  for (auto& made : *outputs) {
    // The description is read before the move, which leaves the pointer null. Both vectors grow
    // together, so an index means the same output in each.
    run_outputs.descriptions.push_back(made->description());
    run_outputs.list.push_back(std::move(made));
  }
  return run_outputs;
}

}  // namespace vexa::cli

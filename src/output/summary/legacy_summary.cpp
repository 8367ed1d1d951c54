/*
 * Builds the older summary shape as one ordered JSON object from the final state of a run. The
 * trend statistics are resolved first, as they are the one thing that can fail; then come the
 * group tree, options, state, metrics and setup data. Keys are added in the order in which they
 * should appear.
 */
#include "output/summary/legacy_summary.h"

#include <algorithm>
#include <chrono>

#include "config/options.h"
#include "metrics/metric.h"
#include "output/summary/metric_values.h"

namespace vexa::output::summary {

namespace {

// Calls itself for each child, so a subtree is complete before it is added to its parent. The
// arrays are created explicitly, so a group without children or checks still has "groups" and
// "checks" as empty lists.
base::OrderedJson group_json(const LegacyGroup& group) {
  base::OrderedJson json = base::OrderedJson::object();
  json["name"] = group.name;
  json["path"] = group.path;
  json["id"] = group.id;
  base::OrderedJson groups = base::OrderedJson::array();
  for (const LegacyGroup& child : group.groups) groups.push_back(group_json(child));
  json["groups"] = std::move(groups);
  base::OrderedJson checks = base::OrderedJson::array();
  for (const LegacyCheck& check : group.checks) {
    base::OrderedJson item = base::OrderedJson::object();
    item["name"] = check.name;
    item["path"] = check.path;
    item["id"] = check.id;
    item["passes"] = check.passes;
    item["fails"] = check.fails;
    checks.push_back(std::move(item));
  }
  json["checks"] = std::move(checks);
  return json;
}

}  // namespace

base::Result<base::OrderedJson> legacy_data_json(const LegacySummary& legacy, const config::Options& options,
                                                 const ThresholdOutcomeReader& read_thresholds,
                                                 const std::optional<std::string>& setup_data) {
  const std::vector<std::string> trend_stats = summary_trend_stats(options);
  auto trend_columns = metrics::get_resolvers_for_trend_columns(trend_stats);
  if (!trend_columns) return base::fail(trend_columns.error());

  base::OrderedJson json = base::OrderedJson::object();
  json["root_group"] = group_json(legacy.root_group);
  base::OrderedJson options_json = base::OrderedJson::object();
  options_json["summaryTrendStats"] = trend_stats;
  options_json["summaryTimeUnit"] = options.summary_time_unit.value();
  options_json["noColor"] = legacy.no_color;
  json["options"] = std::move(options_json);
  base::OrderedJson state = base::OrderedJson::object();
  state["isStdOutTTY"] = legacy.stdout_is_terminal;
  state["isStdErrTTY"] = legacy.stderr_is_terminal;
  // The duration is a floating-point count, so parts of a millisecond survive: 1500 microseconds
  // give 1.5.
  state["testRunDurationMs"] = std::chrono::duration<double, std::milli>(legacy.test_run_duration).count();
  json["state"] = std::move(state);

  base::OrderedJson metrics_json = base::OrderedJson::object();
  // Sorting a copy leaves the caller's list in its own order. Null entries must go before the
  // sort, since the comparison reads each metric's name.
  std::vector<metrics::Metric*> sorted = legacy.metrics;
  std::erase(sorted, nullptr);
  std::sort(sorted.begin(), sorted.end(),
            [](const metrics::Metric* left, const metrics::Metric* right) { return left->name() < right->name(); });
  for (metrics::Metric* metric : sorted) {
    base::OrderedJson entry = base::OrderedJson::object();
    entry["type"] = std::string(metrics::to_string(metric->type()));
    entry["contains"] = std::string(metrics::to_string(metric->contains()));
    // Values keep the order in which they were computed, because this object is ordered too.
    base::OrderedJson values = base::OrderedJson::object();
    for (const auto& [name, value] :
         compute_metric_values(metric->sink(), metric->type(), legacy.test_run_duration, *trend_columns)) {
      values[name] = value;
    }
    entry["values"] = std::move(values);
    // Without a reader, or when a metric has no outcomes, the "thresholds" key is absent rather
    // than empty.
    if (read_thresholds) {
      const std::vector<ThresholdOutcome> outcomes = read_thresholds(*metric);
      if (!outcomes.empty()) {
        base::OrderedJson thresholds = base::OrderedJson::object();
        // The threshold's source text is the key, and the flag is turned round: last_failed true
        // gives "ok" false. If two outcomes share a source, the later one stays.
        for (const ThresholdOutcome& outcome : outcomes) thresholds[outcome.source] = {{"ok", !outcome.last_failed}};
        entry["thresholds"] = std::move(thresholds);
      }
    }
    metrics_json[metric->name()] = std::move(entry);
  }
  json["metrics"] = std::move(metrics_json);

  if (setup_data) {
    // Setup data that does not parse is left out rather than failing the whole summary.
    if (auto parsed = base::parse_ordered_json(*setup_data)) json["setup_data"] = std::move(*parsed);
  }
  return json;
}

}  // namespace vexa::output::summary

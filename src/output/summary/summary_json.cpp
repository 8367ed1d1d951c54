/*
 * Serialises a finished Summary into two JSON forms and formats the timestamp that one of them
 * carries. report_json nests checks, metrics by category and groups, recursing through group_json
 * and groups_json, and repeats these blocks for each scenario. machine_readable_summary_json
 * writes a flat list of the root's metrics with fixed value names per type, next to the run's
 * config and metadata. Objects are ordered, so the order of the assignments is the order of the
 * keys in the output.
 */
#include "output/summary/summary_json.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <ctime>

#include "metrics/metric_type.h"
#include "output/summary/metric_values.h"

namespace vexa::output::summary {

namespace {

base::OrderedJson metric_json(const SummaryMetric& metric) {
  base::OrderedJson json = base::OrderedJson::object();
  json["name"] = metric.info.name;
  json["type"] = std::string(metrics::to_string(metric.info.type));
  json["contains"] = std::string(metrics::to_string(metric.info.contains));
  base::OrderedJson values = base::OrderedJson::object();
  // Writes whatever names were computed, so a configured "p(99)" appears here although
  // machine_values_json would leave it out.
  for (const auto& [name, value] : metric.values) values[name] = value;
  json["values"] = std::move(values);
  return json;
}

base::OrderedJson checks_json(const std::optional<SummaryChecks>& checks) {
  // Becomes a JSON null, so the "checks" key is present in the report even when there were none.
  if (!checks) return nullptr;
  base::OrderedJson json = base::OrderedJson::object();
  json["metrics"] = base::OrderedJson::object();
  json["metrics"]["checks_total"] = metric_json(checks->total);
  json["metrics"]["checks_succeeded"] = metric_json(checks->success);
  json["metrics"]["checks_failed"] = metric_json(checks->fail);
  base::OrderedJson ordered = base::OrderedJson::array();
  for (const CheckResult& check : checks->ordered_checks) {
    ordered.push_back({{"name", check.name}, {"passes", check.passes}, {"fails", check.fails}});
  }
  json["ordered_checks"] = std::move(ordered);
  return json;
}

base::OrderedJson metrics_json(const SummaryMetrics& metrics) {
  base::OrderedJson json = base::OrderedJson::object();
  // A category without metrics still gets an empty object, so readers find each category key.
  for (MetricCategory category : k_metric_categories) {
    base::OrderedJson block = base::OrderedJson::object();
    for (const auto& [name, metric] : metrics[category]) block[name] = metric_json(metric);
    json[std::string(category_key(category))] = std::move(block);
  }
  return json;
}

// Declared ahead because group_json and groups_json call each other, one level of nesting per
// round.
base::OrderedJson groups_json(const SummaryGroup& group);

base::OrderedJson group_json(const SummaryGroup& group) {
  base::OrderedJson json = base::OrderedJson::object();
  json["checks"] = checks_json(group.checks);
  json["metrics"] = metrics_json(group.metrics);
  json["groups"] = groups_json(group);
  return json;
}

base::OrderedJson groups_json(const SummaryGroup& group) {
  base::OrderedJson json = base::OrderedJson::object();
  // Follows the recorded order instead of the container's own; a name that has no filled group is
  // skipped.
  for (const std::string& name : group.groups_order) {
    if (auto child = group.groups.find(name); child != group.groups.end()) json[name] = group_json(child->second);
  }
  return json;
}

// The machine-readable values of a metric: only the fixed names of its type.
base::OrderedJson machine_values_json(const SummaryMetric& metric) {
  const MetricValues& values = metric.values;
  // A missing value reads as 0, so the keys of counters, gauges and rates are written in any case.
  auto value_of = [&](const char* name) {
    auto found = values.find(name);
    return found == values.end() ? 0.0 : found->second;
  };
  base::OrderedJson json = base::OrderedJson::object();
  switch (metric.info.type) {
    case metrics::MetricType::counter: json["count"] = value_of("count"); break;
    case metrics::MetricType::gauge:
      json["max"] = value_of("max");
      json["min"] = value_of("min");
      json["value"] = value_of("value");
      break;
    case metrics::MetricType::rate: {
      // The counts are held as doubles and are rounded back to integers for output: passes 9.0 and
      // fails 1.0 give matches 9 and total 10.
      const auto passes = static_cast<std::int64_t>(std::llround(value_of("passes")));
      const auto fails = static_cast<std::int64_t>(std::llround(value_of("fails")));
      json["matches"] = passes;
      json["rate"] = value_of("rate");
      json["total"] = passes + fails;
      break;
    }
    case metrics::MetricType::trend:
      // Unlike the other types, a trend leaves out a statistic that was not computed, since a 0
      // would look like a measurement. Statistics outside these six are not written.
      for (const char* name : {"avg", "max", "med", "min", "p(90)", "p(95)"}) {
        if (auto found = values.find(name); found != values.end()) json[name] = found->second;
      }
      break;
    // A null tells machine_metric_json to leave out the "values" key altogether.
    default: return nullptr;
  }
  return json;
}

base::OrderedJson machine_metric_json(const SummaryMetric& metric) {
  base::OrderedJson json = base::OrderedJson::object();
  json["contains"] = std::string(metrics::to_string(metric.info.contains));
  json["name"] = metric.info.name;
  json["type"] = std::string(metrics::to_string(metric.info.type));
  base::OrderedJson values = machine_values_json(metric);
  if (!values.is_null()) json["values"] = std::move(values);
  return json;
}

}  // namespace

base::OrderedJson report_json(const Summary& summary) {
  base::OrderedJson json = base::OrderedJson::object();
  base::OrderedJson thresholds = base::OrderedJson::object();
  // Each entry carries its own copy of the metric's values, including percentiles added only
  // because a threshold reads them.
  for (const auto& [name, entry] : summary.thresholds) {
    base::OrderedJson list = base::OrderedJson::array();
    for (const SummaryThreshold& threshold : entry.thresholds) {
      list.push_back({{"source", threshold.source}, {"ok", threshold.ok}});
    }
    thresholds[name] = {{"metric", metric_json(entry.metric)}, {"thresholds", std::move(list)}};
  }
  json["thresholds"] = std::move(thresholds);
  // The root's blocks sit at the top level; each scenario below repeats the same three blocks
  // inside its own object.
  json["checks"] = checks_json(summary.group.checks);
  json["metrics"] = metrics_json(summary.group.metrics);
  json["groups"] = groups_json(summary.group);
  base::OrderedJson scenarios = base::OrderedJson::object();
  for (const auto& [name, scenario] : summary.scenarios) {
    scenarios[name] = {{"groups", groups_json(scenario)},
                       {"checks", checks_json(scenario.checks)},
                       {"metrics", metrics_json(scenario.metrics)}};
  }
  json["scenarios"] = std::move(scenarios);
  return json;
}

base::OrderedJson machine_readable_summary_json(const Summary& summary, const MachineReadableRun& run) {
  base::OrderedJson json = base::OrderedJson::object();
  base::OrderedJson config = base::OrderedJson::object();
  // Written in seconds with the fraction kept, so a run of 90.5 seconds gives 90.5.
  config["duration"] = run_seconds(summary.test_run_duration);
  config["execution"] = run.cloud ? "cloud" : "local";
  if (run.script) config["script"] = *run.script;
  json["config"] = std::move(config);
  json["metadata"] = {{"generatedAt", format_timestamp(run.generated_at)}, {"vexaVersion", run.program_version}};

  base::OrderedJson results = base::OrderedJson::object();
  // Without checks the key is absent here, whereas report_json writes null.
  if (const auto& checks = summary.group.checks) {
    base::OrderedJson checks_entry = base::OrderedJson::object();
    // The order is total, failed, succeeded, which differs from checks_json; as this is an array,
    // readers see that order.
    checks_entry["metrics"] = base::OrderedJson::array(
        {machine_metric_json(checks->total), machine_metric_json(checks->fail), machine_metric_json(checks->success)});
    // With no individual checks the "results" key is left out instead of holding an empty list.
    if (!checks->ordered_checks.empty()) {
      base::OrderedJson list = base::OrderedJson::array();
      for (const CheckResult& check : checks->ordered_checks) {
        base::OrderedJson item = base::OrderedJson::object();
        item["fails"] = check.fails;
        item["name"] = check.name;
        item["passes"] = check.passes;
        list.push_back(std::move(item));
      }
      checks_entry["results"] = std::move(list);
    }
    results["checks"] = std::move(checks_entry);
  }
  base::OrderedJson metric_list = base::OrderedJson::array();
  // The categories only set the order of the list; their names are not written. Metrics of nested
  // groups and scenarios are not included.
  for (MetricCategory category : k_metric_categories) {
    for (const auto& [name, metric] : summary.group.metrics[category])
      metric_list.push_back(machine_metric_json(metric));
  }
  results["metrics"] = std::move(metric_list);
  json["results"] = std::move(results);
  json["version"] = "1.0.0";
  return json;
}

std::string format_timestamp(std::chrono::system_clock::time_point time) {
  const auto since_epoch = time.time_since_epoch();
  // floor() rounds down before 1970 too, which keeps the fraction from going negative: -0.5 s
  // becomes second -1 plus 500000000 ns and prints as "1969-12-31T23:59:59.5Z".
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm parts{};
  // Converts to UTC, as the final "Z" promises, and fills the local struct instead of the static
  // one that gmtime() shares.
  gmtime_r(&whole, &parts);
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1,
                                 parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  if (nanoseconds != 0) {
    // Padding to nine digits keeps the leading zeros: 5000000 ns becomes "005000000", then "005"
    // after trimming. The trimming stops before the text is empty because a non-zero number has a
    // non-zero digit.
    std::string fraction = fmt::format("{:09}", nanoseconds);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + "Z";
}

}  // namespace vexa::output::summary

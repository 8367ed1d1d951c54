/*
 * Sorts samples into a tree of groups while the test runs and turns that tree into a Summary
 * afterwards. A sample registers its metric and is offered to the check counts at the root; in
 * full mode it also goes to its scenario and to the group its path names. build then registers the
 * observed metrics, resolves the trend columns, evaluates the metrics with thresholds, and has
 * GroupFiller convert the root and the scenarios recursively.
 */
#include "output/summary/summary_data_model.h"

#include "config/options.h"
#include "metrics/metric.h"
#include "output/summary/metric_values.h"

namespace vexa::output::summary {

namespace {

constexpr std::string_view k_group_separator = "::";

// Builds the summary's groups from collected group data.
class GroupFiller {
 public:
  // Keeps a reference to the trend columns, so they must outlive the filler; build holds both as
  // locals, with the columns declared first.
  GroupFiller(SummaryMode mode, base::Duration duration, const metrics::TrendColumnResolvers& trend_columns)
      : m_mode(mode), m_duration(duration), m_trend_columns(trend_columns) {}

  SummaryGroup fill(const GroupData& data) const {
    SummaryGroup group;
    // Looked up by name here because metric_category returns nothing for "checks", so the loop
    // below skips it.
    if (auto checks = data.metrics().find("checks"); checks != data.metrics().end()) {
      group.checks = fill_checks(checks->second, data);
    }
    for (const auto& [name, aggregated] : data.metrics()) {
      const auto category = metric_category(name, m_mode);
      if (!category) continue;
      group.metrics[*category].emplace(
          name, SummaryMetric{aggregated.info, compute_metric_values(*aggregated.sink, aggregated.info.type, m_duration,
                                                                     m_trend_columns)});
    }
    // The order is carried separately from the groups; groups_json walks it to write them.
    group.groups_order = data.groups_order();
    for (const auto& [name, child] : data.groups()) group.groups.emplace(name, fill(*child));
    return group;
  }

 private:
  std::optional<SummaryChecks> fill_checks(const AggregatedMetric& checks, const GroupData& data) const {
    // The cast below is valid only for a rate sink, so a "checks" metric of another type yields no
    // checks block.
    if (checks.info.type != metrics::MetricType::rate) return std::nullopt;
    const auto& rate = static_cast<const metrics::RateSink&>(*checks.sink);
    const double total = static_cast<double>(rate.total);
    const double matches = static_cast<double>(rate.trues);
    const double seconds = run_seconds(m_duration);

    SummaryChecks result;
    result.total.info = MetricInfo{"checks_total", metrics::MetricType::counter, metrics::ValueType::default_};
    // 100 checks in 20 seconds give a count of 100 and a rate of 5 per second.
    result.total.values = {{"count", total}, {"rate", seconds == 0 ? 0 : total / seconds}};
    result.success.info = MetricInfo{"checks_succeeded", checks.info.type, checks.info.contains};
    // The success entry is the checks metric under another name, so its rate is the share of
    // checks that held.
    result.success.values = compute_metric_values(*checks.sink, checks.info.type, m_duration, m_trend_columns);
    result.fail.info = MetricInfo{"checks_failed", metrics::MetricType::rate, metrics::ValueType::default_};
    // The mirrored view, in which "passes" counts the failed checks: 10 checks of which 7 held
    // give passes 3, fails 7 and rate 0.3.
    result.fail.values = {
        {"passes", total - matches}, {"fails", matches}, {"rate", total == 0 ? 0 : (total - matches) / total}};
    for (const CheckCounter* check : data.ordered_checks()) {
      // Relaxed loads impose no order between the two counters, which is enough because the
      // summary is built after the last sample.
      result.ordered_checks.push_back(CheckResult{check->name, check->passes.load(std::memory_order_relaxed),
                                                  check->fails.load(std::memory_order_relaxed)});
    }
    return result;
  }

  SummaryMode m_mode;
  base::Duration m_duration;
  const metrics::TrendColumnResolvers& m_trend_columns;
};

}  // namespace

SummaryDataModel::SummaryDataModel(SummaryMode mode, ThresholdOutcomeReader read_thresholds)
    : m_mode(mode), m_read_thresholds(std::move(read_thresholds)) {}

void SummaryDataModel::add_samples(std::span<const metrics::SampleContainerPtr> containers) {
  for (const auto& container : containers) {
    if (!container) continue;
    for (const metrics::Sample& sample : container->sample_list()) add_sample(sample);
  }
}

void SummaryDataModel::add_sample(const metrics::Sample& sample) {
  const metrics::Metric* metric = sample.metric();
  if (metric == nullptr) return;
  // insert() reports true only for a pointer not seen before, so later samples of the metric skip
  // the registration.
  if (m_root_metrics.insert(metric).second) add_root_metric(*metric);
  // Done before the mode test so that the root's check counts exist in compact mode as well.
  m_root.count_check(sample);
  if (m_mode != SummaryMode::full) return;

  GroupData* start = &m_root;
  const metrics::TagSet tags = sample.tags();
  if (tags.is_valid()) {
    // The "default" scenario gets no entry of its own: its groups, like those of samples without a
    // scenario tag, hang directly below the root.
    if (auto scenario_name = tags.get("scenario"); scenario_name && *scenario_name != "default") {
      start = &scenario(*scenario_name);
      start->receive(sample);
    }
  }
  std::optional<std::string_view> group_path = tags.is_valid() ? tags.get("group") : std::nullopt;
  if (!group_path || group_path->empty()) return;
  std::string_view path = *group_path;
  // A path such as "::outer::inner" starts with the separator; without this step the first segment
  // would be an empty group name.
  if (path.starts_with(k_group_separator)) path.remove_prefix(k_group_separator.size());
  // Setup and teardown run as groups of their own name; they are not the test's groups.
  if (path == "setup" || path == "teardown") return;
  GroupData* group = start;
  for (;;) {
    // For "outer::inner" the first pass enters "outer" and the second "inner"; on the last segment
    // the separator is npos, so substr() takes the whole rest.
    const auto separator = path.find(k_group_separator);
    group = &group->child(path.substr(0, separator));
    if (separator == std::string_view::npos) break;
    path.remove_prefix(separator + k_group_separator.size());
  }
  // Only the group at the end of the path is handed the sample here, not the groups passed on the
  // way.
  group->receive(sample);
}

void SummaryDataModel::add_root_metric(const metrics::Metric& metric) {
  bool created = false;
  m_root.metric(metric, created);
  // build calls this again for metrics that samples have already registered; those stop here.
  if (!created) return;
  record_threshold_entry(metric);
  // Thresholds can sit on a submetric, so each one is checked along with its parent.
  for (const auto& submetric : metric.submetrics()) record_threshold_entry(*submetric->metric);
}

void SummaryDataModel::record_threshold_entry(const metrics::Metric& metric) {
  // Without a reader the map stays empty, so build never reaches its own call of the reader.
  if (!m_read_thresholds || m_threshold_entries.contains(metric.name())) return;
  if (m_read_thresholds(metric).empty()) return;
  // Keeps a bare pointer, so the metric must live until the summary has been built.
  m_threshold_entries.emplace(metric.name(), &metric);
}

GroupData& SummaryDataModel::scenario(std::string_view name) {
  // The transparent comparator finds a string_view directly; a std::string is made only for a new
  // scenario.
  if (auto found = m_scenarios.find(name); found != m_scenarios.end()) return *found->second;
  return *m_scenarios.emplace(std::string(name), std::make_unique<GroupData>(GroupData::Sinks::fresh)).first->second;
}

base::Result<Summary> SummaryDataModel::build(base::Duration test_run_duration,
                                              std::span<metrics::Metric* const> observed,
                                              const config::Options& options) {
  // Brings in metrics that no sample here has registered, so that they and their thresholds are
  // shown too.
  for (const metrics::Metric* metric : observed) {
    if (metric != nullptr) add_root_metric(*metric);
  }
  const std::vector<std::string> trend_stats = summary_trend_stats(options);
  auto trend_columns = metrics::get_resolvers_for_trend_columns(trend_stats);
  if (!trend_columns) return base::fail(trend_columns.error());

  Summary summary;
  summary.test_run_duration = test_run_duration;
  for (const auto& [name, metric] : m_threshold_entries) {
    MetricThresholds entry;
    entry.metric.info = MetricInfo::of(*metric);
    entry.metric.values = compute_metric_values(metric->sink(), metric->type(), test_run_duration, *trend_columns);
    // The outcomes are read again at this point, not kept from registration, so they show the
    // state at the end of the run.
    for (const ThresholdOutcome& outcome : m_read_thresholds(*metric)) {
      entry.thresholds.push_back(SummaryThreshold{outcome.source, !outcome.last_failed});
      if (metric->type() != metrics::MetricType::trend) continue;
      // A percentile that a threshold reads is shown even when it is not a configured statistic.
      if (auto percentile = threshold_percentile(outcome.source)) {
        // For "p(99.9) < 300" this sets "p(99.9)" from percentile(0.999). It goes into the
        // threshold entry alone; the same metric in the groups keeps just the configured columns.
        entry.metric.values[percentile->name] =
            static_cast<metrics::TrendSink&>(metric->sink()).percentile(percentile->fraction);
      }
    }
    summary.thresholds.emplace(name, std::move(entry));
  }

  const GroupFiller filler(m_mode, test_run_duration, *trend_columns);
  summary.group = filler.fill(m_root);
  for (const auto& [name, data] : m_scenarios) summary.scenarios.emplace(name, filler.fill(*data));
  return summary;
}

}  // namespace vexa::output::summary

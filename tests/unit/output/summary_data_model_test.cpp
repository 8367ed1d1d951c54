#include "output/summary/summary_data_model.h"

#include <gtest/gtest.h>

#include "config/options.h"
#include "output/summary/metric_values.h"
#include "output/summary/summary_mode.h"
#include "unit/output/summary_test_support.h"

namespace vexa::output::summary {
namespace {

using namespace std::chrono_literals;
using testing::SummaryRun;

// Feeds samples as the engine and the output manager would, and builds the summary.
Summary build(SummaryRun& run, SummaryMode mode, const std::vector<metrics::Sample>& samples,
              base::Duration duration = 10s, config::Options options = {}) {
  SummaryDataModel model(mode, run.reader());
  std::vector<metrics::SampleContainerPtr> batch;
  for (const auto& sample : samples) batch.push_back(run.engine(sample));
  model.add_samples(batch);
  const auto observed = run.observed();
  auto summary = model.build(duration, observed, options);
  EXPECT_TRUE(summary) << summary.error().message();
  return summary ? std::move(*summary) : Summary{};
}

// Summary modes read and print by name; other texts are refused and other numbers print as invalid.
TEST(SummaryMode, NamesAndErrors) {
  EXPECT_EQ(parse_summary_mode("full"), SummaryMode::full);
  EXPECT_EQ(parse_summary_mode("compact"), SummaryMode::compact);
  EXPECT_EQ(parse_summary_mode("disabled"), SummaryMode::disabled);
  auto bad = parse_summary_mode("Full");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid summary mode");
  EXPECT_EQ(to_string(SummaryMode::disabled), "disabled");
  EXPECT_EQ(to_string(static_cast<SummaryMode>(7)), "[INVALID]");
}

// Metric names go to the first matching category; compact mode hides the detailed HTTP timings
// (with their submetrics), both modes hide checks and group_duration.
TEST(MetricCategory, RulesByNamePrefix) {
  struct Case {
    std::string_view name;
    SummaryMode mode;
    std::optional<MetricCategory> expected;
  };
  const Case cases[] = {
      {"http_req_duration{expected_response:true}", SummaryMode::compact, MetricCategory::http},
      {"http_req_waiting", SummaryMode::compact, std::nullopt},
      {"http_req_waiting{status:200}", SummaryMode::compact, std::nullopt},
      {"http_req_waiting", SummaryMode::full, MetricCategory::http},
      {"checks", SummaryMode::full, std::nullopt},
      {"group_duration", SummaryMode::full, std::nullopt},
      {"vus_max", SummaryMode::compact, MetricCategory::execution},
      {"data_received", SummaryMode::compact, MetricCategory::network},
      {"browser_web_vital_lcp", SummaryMode::compact, MetricCategory::web_vitals},
      {"browser_data_sent", SummaryMode::compact, MetricCategory::browser},
      {"grpc_req_duration", SummaryMode::compact, MetricCategory::grpc},
      {"ws_sessions", SummaryMode::compact, MetricCategory::websocket},
      {"my_counter", SummaryMode::compact, MetricCategory::custom},
  };
  for (const auto& c : cases) EXPECT_EQ(metric_category(c.name, c.mode), c.expected) << c.name;
}

// Only "p(N) <op>" sources name an extra percentile, with N kept as written.
TEST(MetricValues, ThresholdPercentiles) {
  auto p = threshold_percentile("  p(99.90) < 300");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "p(99.90)");
  EXPECT_DOUBLE_EQ(p->fraction, 0.999);
  EXPECT_FALSE(threshold_percentile("p(95)"));
  EXPECT_FALSE(threshold_percentile("avg<3"));
  EXPECT_FALSE(threshold_percentile("p(.5)<3"));
  EXPECT_FALSE(threshold_percentile("p(5.)<3"));
}

// Values by type: counter count and rate per second (0 for a run of no length), gauge value/min/max,
// rate rate/passes/fails, trend the configured statistics.
TEST(MetricValues, ByType) {
  SummaryRun run;
  auto* counter = run.registry.must_new_metric("c", metrics::MetricType::counter);
  auto* gauge = run.registry.must_new_metric("g", metrics::MetricType::gauge);
  auto* rate = run.registry.must_new_metric("r", metrics::MetricType::rate);
  auto* trend = run.registry.must_new_metric("t", metrics::MetricType::trend);
  for (double value : {5.0, 2.0, 8.0}) {
    run.engine(run.sample(counter, value));
    run.engine(run.sample(gauge, value));
    run.engine(run.sample(trend, value));
  }
  for (double value : {1.0, 0.0, 3.0, 0.0}) run.engine(run.sample(rate, value));
  auto columns = metrics::get_resolvers_for_trend_columns(std::vector<std::string>{"min", "count", "p(50)"});
  ASSERT_TRUE(columns);

  EXPECT_EQ(compute_metric_values(counter->sink(), counter->type(), 5s, *columns),
            (MetricValues{{"count", 15}, {"rate", 3}}));
  EXPECT_EQ(compute_metric_values(counter->sink(), counter->type(), 0s, *columns),
            (MetricValues{{"count", 15}, {"rate", 0}}));
  EXPECT_EQ(compute_metric_values(gauge->sink(), gauge->type(), 5s, *columns),
            (MetricValues{{"value", 8}, {"min", 2}, {"max", 8}}));
  EXPECT_EQ(compute_metric_values(rate->sink(), rate->type(), 5s, *columns),
            (MetricValues{{"rate", 0.5}, {"passes", 2}, {"fails", 2}}));
  EXPECT_EQ(compute_metric_values(trend->sink(), trend->type(), 5s, *columns),
            (MetricValues{{"min", 2}, {"count", 3}, {"p(50)", 5}}));
}

// The sample stream of a small test with two scenarios, nested groups, setup and checks.
std::vector<metrics::Sample> scenario_samples(SummaryRun& run) {
  const auto& m = run.builtin;
  return {
      run.sample(m.http_req_duration, 100, {{"scenario", "s1"}, {"group", "::a::b"}}),
      run.sample(m.http_req_waiting, 90, {{"scenario", "s1"}, {"group", "::a::b"}}),
      run.sample(m.http_req_duration, 300, {{"scenario", "default"}, {"group", "::c"}}),
      run.sample(m.http_req_duration, 50, {{"scenario", "s1"}, {"group", "::setup"}}),
      run.sample(m.iterations, 1, {{"scenario", "s1"}, {"group", "::teardown"}}),
      run.sample(m.checks, 1, {{"scenario", "s1"}, {"group", "::a"}, {"check", "ok"}}),
      run.sample(m.checks, 0, {{"scenario", "s1"}, {"group", "::a"}, {"check", "ok"}}),
      run.sample(m.checks, 1, {{"scenario", "default"}, {"check", "other"}}),
      run.sample(m.group_duration, 7, {{"scenario", "s1"}, {"group", "::a"}}),
  };
}

// Full mode keeps per-scenario and per-group results (never for "default", setup or teardown) and
// lists http_req_waiting; scenario and group sinks hold only their own samples.
TEST(SummaryDataModel, FullModeScenariosAndGroups) {
  SummaryRun run;
  Summary summary = build(run, SummaryMode::full, scenario_samples(run));

  ASSERT_EQ(summary.scenarios.size(), 1U);
  const SummaryGroup& s1 = summary.scenarios.at("s1");
  EXPECT_EQ(s1.groups_order, std::vector<std::string>{"a"});
  EXPECT_FALSE(s1.groups.contains("setup"));
  EXPECT_FALSE(s1.groups.contains("teardown"));
  const SummaryGroup& b = s1.groups.at("a").groups.at("b");
  EXPECT_DOUBLE_EQ(b.metrics[MetricCategory::http].at("http_req_duration").values.at("avg"), 100);
  EXPECT_TRUE(b.metrics[MetricCategory::http].contains("http_req_waiting"));
  // The scenario saw its own three duration samples, setup's included; the root saw all four.
  EXPECT_DOUBLE_EQ(s1.metrics[MetricCategory::http].at("http_req_duration").values.at("max"), 100);
  EXPECT_DOUBLE_EQ(summary.group.metrics[MetricCategory::http].at("http_req_duration").values.at("max"), 300);

  const auto& checks = s1.groups.at("a").checks;
  ASSERT_TRUE(checks);
  ASSERT_EQ(checks->ordered_checks.size(), 1U);
  EXPECT_EQ(checks->ordered_checks[0].passes, 1);
  EXPECT_EQ(checks->ordered_checks[0].fails, 1);

  // The "default" scenario's group sits under the root.
  EXPECT_EQ(summary.group.groups_order, std::vector<std::string>{"c"});
  EXPECT_TRUE(summary.group.metrics[MetricCategory::http].contains("http_req_waiting"));
}

// Compact mode keeps no scenario or group results and hides http_req_waiting.
TEST(SummaryDataModel, CompactModeOnlyRoot) {
  SummaryRun run;
  Summary summary = build(run, SummaryMode::compact, scenario_samples(run));
  EXPECT_TRUE(summary.scenarios.empty());
  EXPECT_TRUE(summary.group.groups.empty());
  EXPECT_TRUE(summary.group.groups_order.empty());
  EXPECT_FALSE(summary.group.metrics[MetricCategory::http].contains("http_req_waiting"));
  EXPECT_TRUE(summary.group.metrics[MetricCategory::http].contains("http_req_duration"));
  EXPECT_TRUE(summary.group.metrics[MetricCategory::execution].contains("iterations"));
}

// Root checks count every check sample in order of first appearance; the three check metrics come
// from the checks rate; a run without checks has none.
TEST(SummaryDataModel, ChecksMetrics) {
  SummaryRun run;
  const auto& m = run.builtin;
  Summary summary = build(run, SummaryMode::compact,
                          {run.sample(m.checks, 1, {{"check", "b"}}), run.sample(m.checks, 0, {{"check", "a"}}),
                           run.sample(m.checks, 1, {{"check", "b"}}), run.sample(m.checks, 1, {{"check", "a"}})},
                          2s);
  ASSERT_TRUE(summary.group.checks);
  const SummaryChecks& checks = *summary.group.checks;
  EXPECT_EQ(checks.total.info.name, "checks_total");
  EXPECT_EQ(checks.total.values, (MetricValues{{"count", 4}, {"rate", 2}}));
  EXPECT_EQ(checks.success.info.name, "checks_succeeded");
  EXPECT_EQ(checks.success.values, (MetricValues{{"rate", 0.75}, {"passes", 3}, {"fails", 1}}));
  EXPECT_EQ(checks.fail.info.name, "checks_failed");
  EXPECT_EQ(checks.fail.values, (MetricValues{{"rate", 0.25}, {"passes", 1}, {"fails", 3}}));
  ASSERT_EQ(checks.ordered_checks.size(), 2U);
  EXPECT_EQ(checks.ordered_checks[0].name, "b");
  EXPECT_EQ(checks.ordered_checks[0].passes, 2);
  EXPECT_EQ(checks.ordered_checks[1].fails, 1);

  SummaryRun quiet;
  Summary without = build(quiet, SummaryMode::compact, {quiet.sample(quiet.builtin.iterations, 1)});
  EXPECT_FALSE(without.group.checks);
}

// Thresholds show their metric's values, each source with ok = not failed, a percentile that a
// threshold reads although it is no configured statistic, and submetrics with thresholds of their own.
TEST(SummaryDataModel, ThresholdEntries) {
  SummaryRun run;
  auto* duration = run.builtin.http_req_duration;
  auto submetric = duration->add_submetric("expected_response:true");
  ASSERT_TRUE(submetric);
  run.thresholds["http_req_duration"] = {{"p(99)<300", false}, {"avg<1", true}};
  run.thresholds["http_req_duration{expected_response:true}"] = {{"max<1000", false}};
  std::vector<metrics::Sample> samples;
  for (int i = 1; i <= 100; ++i) {
    samples.push_back(run.sample(duration, i, {{"expected_response", i % 2 == 0 ? "true" : "false"}}));
  }
  Summary summary = build(run, SummaryMode::compact, samples);

  ASSERT_EQ(summary.thresholds.size(), 2U);
  const auto& main = summary.thresholds.at("http_req_duration");
  ASSERT_EQ(main.thresholds.size(), 2U);
  EXPECT_EQ(main.thresholds[0].source, "p(99)<300");
  EXPECT_TRUE(main.thresholds[0].ok);
  EXPECT_FALSE(main.thresholds[1].ok);
  EXPECT_NEAR(main.metric.values.at("p(99)"), 99.01, 1e-9);
  EXPECT_TRUE(main.metric.values.contains("p(95)"));
  const auto& sub = summary.thresholds.at("http_req_duration{expected_response:true}");
  EXPECT_DOUBLE_EQ(sub.metric.values.at("max"), 100);
  EXPECT_FALSE(sub.metric.values.contains("p(99)"));
  // The submetric is listed beside its parent in its category.
  EXPECT_TRUE(summary.group.metrics[MetricCategory::http].contains("http_req_duration{expected_response:true}"));
}

// An invalid summaryTrendStats entry fails the building with the statistic's error.
TEST(SummaryDataModel, InvalidTrendStatistic) {
  SummaryRun run;
  SummaryDataModel model(SummaryMode::compact, run.reader());
  config::Options options;
  options.summary_trend_stats = std::vector<std::string>{"avg", "p(200)"};
  auto summary = model.build(1s, {}, options);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message(),
            "invalid percentile trend stat value 'p(200)', provide a number between 0 and 100");
}

}  // namespace
}  // namespace vexa::output::summary

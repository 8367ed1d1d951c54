/*
 * Pins the JSON made from a finished run in three shapes: the machine-readable document, the
 * report object and the legacy data object, together with the timestamp format. The first two are
 * fed from one hand-built summary, so their numbers are literals and no sink is involved. The
 * legacy test instead sends samples through a SummaryRun, whose sinks and threshold table supply
 * the metric part. Much of the comparison is on dumped text, so key order and the choice between
 * `3` and `3.0` are part of what is checked.
 */
#include "output/summary/summary_json.h"

#include <gtest/gtest.h>

#include "config/options.h"
#include "output/summary/legacy_summary.h"
#include "unit/output/summary_test_support.h"

namespace vexa::output::summary {
namespace {

using namespace std::chrono_literals;
using testing::SummaryRun;

// The name goes only into the metric's info. Callers also pick the map key it is stored under, and
// must keep the two equal by hand.
SummaryMetric metric(std::string name, metrics::MetricType type, metrics::ValueType contains, MetricValues values) {
  return SummaryMetric{MetricInfo{std::move(name), type, contains}, std::move(values)};
}

// A summary with every metric type, checks, a threshold and one group.
Summary small_summary() {
  using metrics::MetricType;
  using metrics::ValueType;
  Summary summary;
  summary.test_run_duration = 1500ms;
  // Values are filled by position: total, succeeded, failed, then the single checks. The numbers
  // agree with each other: 3 checks in 1.5 s give a rate of 2, and `checks_failed` mirrors
  // `checks_succeeded`, so its one pass is the one failed check.
  summary.group.checks = SummaryChecks{
      metric("checks_total", MetricType::counter, ValueType::default_, {{"count", 3}, {"rate", 2}}),
      metric("checks_succeeded", MetricType::rate, ValueType::default_,
             {{"rate", 2.0 / 3}, {"passes", 2}, {"fails", 1}}),
      metric("checks_failed", MetricType::rate, ValueType::default_, {{"rate", 1.0 / 3}, {"passes", 1}, {"fails", 2}}),
      {{"ok", 2, 1}}};
  // `p(99)` and `count` are here to be left out: the machine-readable text expects only `avg` from
  // this trend.
  summary.group.metrics[MetricCategory::http]["http_req_duration"] =
      metric("http_req_duration", MetricType::trend, ValueType::time, {{"avg", 2}, {"p(99)", 3}, {"count", 4}});
  summary.group.metrics[MetricCategory::execution]["vus"] =
      metric("vus", MetricType::gauge, ValueType::default_, {{"value", 1}, {"min", 1}, {"max", 2}});
  // The rate 3.5 is a plain literal, not 5 / 1.5 s. The report prints it, while the
  // machine-readable text keeps only the count.
  summary.group.metrics[MetricCategory::custom]["errors"] =
      metric("errors", MetricType::counter, ValueType::default_, {{"count", 5}, {"rate", 3.5}});
  // Copies the metric stored just above, so it has to come after that assignment; so does the copy
  // into `login`.
  summary.thresholds["errors"] =
      MetricThresholds{summary.group.metrics[MetricCategory::custom]["errors"], {{"count<10", true}}};
  SummaryGroup login;
  login.metrics[MetricCategory::custom]["errors"] = summary.group.metrics[MetricCategory::custom]["errors"];
  summary.group.groups.emplace("zeta", SummaryGroup{});
  summary.group.groups.emplace("login", login);
  // Not alphabetical on purpose of the check: output that listed groups by name would put `login`
  // first and fail the report test.
  summary.group.groups_order = {"zeta", "login"};
  return summary;
}

// The machine-readable summary has its fixed keys and order, only the fixed values of each type,
// and the check metrics in the order total, failed, succeeded.
TEST(SummaryJson, MachineReadable) {
  // `false` is the `cloud` flag, which prints as execution "local".
  MachineReadableRun run{"export default () => {}", false,
                         std::chrono::system_clock::time_point(std::chrono::seconds(1704067200)), "2.0.0-rc1"};
  // Keys are sorted within each object here. `matches` and `total` print as integers, with total =
  // passes + fails = 2 + 1, while the other metric values print as doubles. The summary's groups
  // and its threshold leave no trace in this text.
  const std::string expected =
      R"({"config":{"duration":1.5,"execution":"local","script":"export default () => {}"},)"
      R"("metadata":{"generatedAt":"2024-01-01T00:00:00Z","vexaVersion":"2.0.0-rc1"},)"
      R"("results":{"checks":{"metrics":[)"
      R"({"contains":"default","name":"checks_total","type":"counter","values":{"count":3.0}},)"
      R"({"contains":"default","name":"checks_failed","type":"rate","values":{"matches":1,"rate":0.3333333333333333,"total":3}},)"
      R"({"contains":"default","name":"checks_succeeded","type":"rate","values":{"matches":2,"rate":0.6666666666666666,"total":3}}],)"
      R"("results":[{"fails":1,"name":"ok","passes":2}]},)"
      R"("metrics":[{"contains":"time","name":"http_req_duration","type":"trend","values":{"avg":2.0}},)"
      R"({"contains":"default","name":"vus","type":"gauge","values":{"max":2.0,"min":1.0,"value":1.0}},)"
      R"({"contains":"default","name":"errors","type":"counter","values":{"count":5.0}}]},)"
      R"("version":"1.0.0"})";
  EXPECT_EQ(base::dump_json(machine_readable_summary_json(small_summary(), run)), expected);

  Summary quiet;
  // A missing script or missing checks drops the key altogether instead of writing null.
  run.script.reset();
  run.cloud = true;
  const auto json = machine_readable_summary_json(quiet, run);
  EXPECT_FALSE(json["config"].contains("script"));
  EXPECT_EQ(json["config"]["execution"], "cloud");
  EXPECT_FALSE(json["results"].contains("checks"));
}

// The report object: thresholds, checks, categories in their order, groups in order of first
// appearance; a summary without checks gives null checks.
TEST(SummaryJson, ReportObject) {
  const auto json = report_json(small_summary());
  std::vector<std::string> keys;
  // The expected key order is not alphabetical, so the report needs an object that keeps insertion
  // order.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"thresholds", "checks", "metrics", "groups", "scenarios"}));
  EXPECT_EQ(
      base::dump_json(json["thresholds"]),
      R"({"errors":{"metric":{"name":"errors","type":"counter","contains":"default","values":{"count":5.0,"rate":3.5}},)"
      R"("thresholds":[{"source":"count<10","ok":true}]}})");
  EXPECT_EQ(json["checks"]["ordered_checks"].dump(), R"([{"name":"ok","passes":2,"fails":1}])");
  std::vector<std::string> check_metrics;
  // Succeeded comes before failed here, the reverse of the machine-readable document.
  for (const auto& [key, value] : json["checks"]["metrics"].items()) check_metrics.push_back(key);
  EXPECT_EQ(check_metrics, (std::vector<std::string>{"checks_total", "checks_succeeded", "checks_failed"}));
  std::vector<std::string> categories;
  for (const auto& [key, value] : json["metrics"].items()) categories.push_back(key);
  // All eight categories appear although the summary fills just three of them, so a reader of the
  // report finds a key even for an empty category.
  EXPECT_EQ(categories, (std::vector<std::string>{"http", "execution", "network", "browser", "web_vitals", "grpc",
                                                  "websocket", "custom"}));
  std::vector<std::string> groups;
  for (const auto& [key, value] : json["groups"].items()) groups.push_back(key);
  EXPECT_EQ(groups, (std::vector<std::string>{"zeta", "login"}));
  EXPECT_EQ(json["groups"]["login"]["metrics"]["custom"]["errors"]["values"]["count"], 5.0);
  // Unlike the machine-readable document, the report keeps the `checks` key and sets it to null.
  EXPECT_TRUE(report_json(Summary{})["checks"].is_null());
}

// The legacy data object: the group tree, options, state, metric values with threshold results,
// and setup data only when it parses.
TEST(SummaryJson, LegacyDataObject) {
  SummaryRun run;
  run.engine(run.sample(run.builtin.checks, 1, {{"check", "ok"}}));
  run.engine(run.sample(run.builtin.data_sent, 2048));
  // The flag means "failed", so `false` here becomes `"ok":true` in the JSON.
  run.thresholds["checks"] = {{"rate>0.9", false}};
  LegacySummary legacy;
  // Must follow the two `engine` calls, because `observed` lists only metrics that have been
  // marked by a sample.
  legacy.metrics = run.observed();
  // The group tree is written by hand, and its ids come out unchanged, as "id-a" and "id-ok" show.
  legacy.root_group = LegacyGroup{"",
                                  "",
                                  "d41d8cd98f00b204e9800998ecf8427e",
                                  {LegacyGroup{"a", "::a", "id-a", {}, {LegacyCheck{"ok", "::a::ok", "id-ok", 1, 0}}}},
                                  {}};
  // 2500 microseconds must print as 2.5 ms; a duration cut to whole milliseconds would give 2.
  legacy.test_run_duration = 2500us;
  legacy.stdout_is_terminal = true;
  config::Options options;
  options.summary_time_unit = base::NullString::of("ms");

  auto json = legacy_data_json(legacy, options, run.reader(), std::string(R"({"token":"x"})"));
  ASSERT_TRUE(json) << json.error().message();
  EXPECT_EQ(
      base::dump_json((*json)["root_group"]),
      R"({"name":"","path":"","id":"d41d8cd98f00b204e9800998ecf8427e","groups":[{"name":"a","path":"::a",)"
      R"("id":"id-a","groups":[],"checks":[{"name":"ok","path":"::a::ok","id":"id-ok","passes":1,"fails":0}]}],"checks":[]})");
  // The `json` delimiter is needed because `"p(90)"` contains a parenthesis followed by a quote,
  // which would end a plain raw string. The trend statistics were never set above, so the text
  // shows the defaults.
  EXPECT_EQ(
      base::dump_json((*json)["options"]),
      R"json({"summaryTrendStats":["avg","min","med","max","p(90)","p(95)"],"summaryTimeUnit":"ms","noColor":false})json");
  EXPECT_EQ(base::dump_json((*json)["state"]), R"({"isStdOutTTY":true,"isStdErrTTY":false,"testRunDurationMs":2.5})");
  EXPECT_EQ(base::dump_json((*json)["metrics"]["checks"]),
            R"({"type":"rate","contains":"default","values":{"fails":0.0,"passes":1.0,"rate":1.0},)"
            R"("thresholds":{"rate>0.9":{"ok":true}}})");
  EXPECT_FALSE((*json)["metrics"]["data_sent"].contains("thresholds"));
  EXPECT_EQ((*json)["setup_data"]["token"], "x");

  // Setup data that does not parse is no error: the call still succeeds and only the key is
  // absent.
  auto unparsable = legacy_data_json(legacy, options, run.reader(), std::string("{broken"));
  ASSERT_TRUE(unparsable);
  EXPECT_FALSE(unparsable->contains("setup_data"));
}

// Timestamps are UTC RFC 3339 with only the significant part of the fraction.
TEST(SummaryJson, Timestamps) {
  using std::chrono::system_clock;
  // 1704067200 s is exactly 19723 days of 86400 s after the 1970 epoch, hence midnight.
  EXPECT_EQ(format_timestamp(system_clock::time_point(std::chrono::seconds(1704067200))), "2024-01-01T00:00:00Z");
  EXPECT_EQ(format_timestamp(system_clock::time_point(std::chrono::seconds(1704067200) + 250ms)),
            "2024-01-01T00:00:00.25Z");
}

}  // namespace
}  // namespace vexa::output::summary

/*
 * Runs the end-of-run summary code against small scripts and compares the returned map, from
 * output name to contents, with exact expected values. Each handler test builds a HandlerFixture
 * around one script, fills a summary record or the legacy input by hand and passes it through
 * handle; metrics are set directly, without a load run. small_summary and k_small_summary_text
 * belong together: the text is the rendering of the record and several tests share both, so a
 * change to one needs the matching change to the other. The tests at the end leave the handler out
 * and evaluate JavaScript expressions against the summary library itself.
 */
#include "js/run/summary_handler.h"

#include <gtest/gtest.h>

#include "base/exit_code.h"
#include "base/json.h"
#include "js/run/script_runner.h"
#include "js/run/summary_library.h"
#include "metrics/registry.h"
#include "unit/js/engine/test_isolate.h"
#include "unit/js/run/runner_test_support.h"

namespace vexa::js {
namespace {

using namespace std::chrono_literals;
using testing::TestFiles;
namespace summary = output::summary;

// A runner over one script; the summary is handed in by each test.
struct HandlerFixture {
  // The initialisers rely on the order in which the members are declared: builtin is made from
  // registry, and runner is built from files, registry and builtin. Destruction goes the other way
  // round, so runner is gone before the objects it was built from.
  explicit HandlerFixture(const std::string& script)
      : files{{"/t/main.js", script}},
        builtin(metrics::register_builtin_metrics(registry)),
        runner(testing::make_test_runner(files, registry, builtin, 1)) {}

  // The result maps an output name, such as "stdout" or a file path, to its contents. Only the
  // deadline test hands in its own context; the others run on the background one.
  base::Result<std::map<std::string, std::string>> handle(const SummaryHandlerInput& input,
                                                          base::Context context = base::Context::background()) {
    return handle_summary(*runner, context, input);
  }

  // Returns the messages logged at error level only, so a test can count them without other log
  // lines getting in the way.
  std::vector<std::string> error_lines() { return files.logger.messages(base::LogLevel::error); }

  TestFiles files;
  metrics::Registry registry;
  metrics::BuiltinMetrics builtin;
  std::unique_ptr<ScriptRunner> runner;
};

// Name and values are taken by value and moved into the metric, so callers can write the values as
// a brace list.
summary::SummaryMetric metric(std::string name, metrics::MetricType type, metrics::ValueType contains,
                              summary::MetricValues values) {
  return summary::SummaryMetric{summary::MetricInfo{std::move(name), type, contains}, std::move(values)};
}

// A small run: a trend with a submetric, a rate, a gauge, counters of plain numbers and of bytes,
// two checks (one failing) and three thresholds (one failing).
summary::Summary small_summary() {
  using metrics::MetricType;
  using metrics::ValueType;
  using summary::MetricCategory;
  summary::Summary result;
  // The hand-written rates below fit these two seconds: a count of 5 goes with 2.5/s, 3 with 1.5/s
  // and 1536 bytes with 768/s. Nothing here computes them, so a new duration or count needs new
  // rates as well.
  result.test_run_duration = 2s;
  // Times are in milliseconds and spread over several display units: 0.5 prints as 500µs, 12.5 as
  // 12.5ms, 1500 as 1.5s and 65000 as 1m5s.
  const auto duration =
      metric("http_req_duration", MetricType::trend, ValueType::time,
             {{"avg", 12.5}, {"min", 0.5}, {"med", 10}, {"max", 65000}, {"p(90)", 20}, {"p(95)", 1500}});
  // The braces in the name mark a submetric. The report indents it under http_req_duration and
  // shows only the part in braces.
  const auto expected = metric("http_req_duration{expected_response:true}", MetricType::trend, ValueType::time,
                               {{"avg", 11}, {"min", 1}, {"med", 9.25}, {"max", 120}, {"p(90)", 19}, {"p(95)", 25}});
  // 0.99999 checks that rates are cut and not rounded: it must print as 99.99%, not 100.00%. The
  // total in "99999 out of 100000" is passes plus fails.
  const auto failed = metric("http_req_failed", MetricType::rate, ValueType::default_,
                             {{"rate", 0.99999}, {"passes", 99999}, {"fails", 1}});
  const auto errors = metric("errors", MetricType::counter, ValueType::default_, {{"count", 5}, {"rate", 2.5}});
  result.group.metrics[MetricCategory::http] = {
      {duration.info.name, duration}, {expected.info.name, expected}, {failed.info.name, failed}};
  // vus is listed before iterations here, while the expected report prints iterations first, so
  // the output does not follow the order of this list.
  result.group.metrics[MetricCategory::execution] = {
      {"vus", metric("vus", MetricType::gauge, ValueType::default_, {{"value", 1}, {"min", 1}, {"max", 10}})},
      {"iterations", metric("iterations", MetricType::counter, ValueType::default_, {{"count", 3}, {"rate", 1.5}})}};
  // 1536 bytes is above the step of 1000 and prints as 1.5 kB; 768 is below it and stays in plain
  // bytes.
  result.group.metrics[MetricCategory::network] = {
      {"data_received",
       metric("data_received", MetricType::counter, ValueType::data, {{"count", 1536}, {"rate", 768}})}};
  result.group.metrics[MetricCategory::custom] = {{"errors", errors}};
  // The three totals agree with the list at the end: 2 passes of the first check and 1 failure of
  // the second make 3. In checks_failed the meaning turns round, since its "passes" count failed
  // checks, hence 1 and 2 where checks_succeeded has 2 and 1.
  result.group.checks = summary::SummaryChecks{
      metric("checks_total", MetricType::counter, ValueType::default_, {{"count", 3}, {"rate", 1.5}}),
      metric("checks_succeeded", MetricType::rate, ValueType::default_,
             {{"rate", 2.0 / 3}, {"passes", 2}, {"fails", 1}}),
      metric("checks_failed", MetricType::rate, ValueType::default_, {{"rate", 1.0 / 3}, {"passes", 1}, {"fails", 2}}),
      {{"status is 200", 2, 0}, {"body ok", 0, 1}}};
  // Only the copy used for the threshold gets p(99). The threshold line can then show p(99)=300ms,
  // while the row of the metric itself keeps its six columns without p(99).
  auto with_p99 = duration;
  with_p99.values["p(99)"] = 300;
  result.thresholds["http_req_duration"] = {with_p99, {{"p(99)<300", true}}};
  // The blanks around the expression are part of the test: the report has to print it trimmed, as
  // 'max<100'. The flag false yields the ✗ mark, next to the measured max of 120ms.
  result.thresholds["http_req_duration{expected_response:true}"] = {expected, {{" max<100 ", false}}};
  result.thresholds["errors"] = {errors, {{"count<10", true}}};
  return result;
}

// The record is handed over by address, so a test keeps it in a named local until handle has
// returned. Passing nullptr selects the legacy mode.
SummaryHandlerInput input_for(const summary::Summary* summary_record, std::string export_path = "") {
  SummaryHandlerInput input;
  input.summary = summary_record;
  input.summary_export = std::move(export_path);
  input.run.program_version = "2.0.0-rc1";
  // These seconds since the epoch are 2024-01-01T00:00:00Z, the value the machine-readable export
  // test expects as generatedAt. A fixed time keeps that output the same on each run.
  input.run.generated_at = std::chrono::system_clock::time_point(std::chrono::seconds(1704067200));
  return input;
}

// Column widths come from the longest entry. Among the metrics the indented submetric name takes
// 28 characters and three dots follow, so each name is filled up to 31, across the CUSTOM, HTTP,
// EXECUTION and NETWORK sections alike. The checks have a width of their own: 16 characters of
// checks_succeeded plus three dots make 19. A longer name or value therefore shifts many lines at
// once.
const std::string k_small_summary_text =
    "\n"
    "\n"
    "  \u2588 THRESHOLDS \n"
    "\n"
    "    errors\n"
    "    \u2713 'count<10' count=5\n"
    "\n"
    "    http_req_duration\n"
    "    \u2713 'p(99)<300' p(99)=300ms\n"
    "\n"
    "      {expected_response:true}\n"
    "      \u2717 'max<100' max=120ms\n"
    "\n"
    "\n"
    "  \u2588 TOTAL RESULTS \n"
    "\n"
    "    checks_total.......: 3      1.5/s\n"
    "    checks_succeeded...: 66.66% 2 out of 3\n"
    "    checks_failed......: 33.33% 1 out of 3\n"
    "\n"
    "    \u2713 status is 200\n"
    "    \u2717 body ok\n"
    "      \u21b3  0% \u2014 \u2713 0 / \u2717 1\n"
    "\n"
    "    CUSTOM\n"
    "    errors.........................: 5      2.5/s\n"
    "\n"
    "    HTTP\n"
    "    http_req_duration..............: avg=12.5ms min=500\u00b5s med=10ms   max=1m5s  p(90)=20ms p(95)=1.5s\n"
    "      { expected_response:true }...: avg=11ms   min=1ms   med=9.25ms max=120ms p(90)=19ms p(95)=25ms\n"
    "    http_req_failed................: 99.99% 99999 out of 100000\n"
    "\n"
    "    EXECUTION\n"
    "    iterations.....................: 3      1.5/s\n"
    "    vus............................: 1      min=1               max=10\n"
    "\n"
    "    NETWORK\n"
    "    data_received..................: 1.5 kB 768 B/s\n"
    "\n"
    "\n"
    "\n";

// Without handleSummary the default text report goes to standard output, rendered without colours.
TEST(SummaryHandler, DefaultTextReport) {
  HandlerFixture fixture("export default function () {}\n");
  const summary::Summary record = small_summary();
  auto outputs = fixture.handle(input_for(&record));
  ASSERT_TRUE(outputs) << outputs.error().message();
  // No export path was given, so the report on stdout must be the only entry.
  ASSERT_EQ(outputs->size(), 1U);
  EXPECT_EQ(outputs->at("stdout"), k_small_summary_text);
}

// Full mode adds a section per top-level group (with nested groups under "↳") and per scenario in
// name order, never a "default" one; the compact report has none of them.
TEST(SummaryHandler, GroupAndScenarioSections) {
  using metrics::MetricType;
  using metrics::ValueType;
  using summary::MetricCategory;
  HandlerFixture fixture("export default function () {}\n");
  summary::Summary record;
  record.group.metrics[MetricCategory::custom]["errors"] =
      metric("errors", MetricType::counter, ValueType::default_, {{"count", 1}, {"rate", 1}});
  summary::SummaryGroup inner;
  // The same metric is reused at each level, so the sections differ only in heading and
  // indentation.
  inner.metrics[MetricCategory::custom]["errors"] = record.group.metrics[MetricCategory::custom]["errors"];
  summary::SummaryGroup login;
  login.groups.emplace("form", inner);
  // The map holds the nested groups and groups_order lists their names in sequence; both are
  // filled at each level.
  login.groups_order = {"form"};
  record.group.groups.emplace("login", login);
  record.group.groups_order = {"login"};
  // zulu goes in first and stays empty. The expected text has alpha before it, and zulu still gets
  // a heading with nothing beneath.
  record.scenarios.emplace("zulu", summary::SummaryGroup{});
  record.scenarios.emplace("alpha", inner);

  auto outputs = fixture.handle(input_for(&record));
  ASSERT_TRUE(outputs) << outputs.error().message();
  // login has no metrics of its own, so its heading is followed directly by the nested group. The
  // content of form sits four columns deeper than that of a top-level section.
  const std::string expected =
      "\n"
      "\n"
      "  \u2588 TOTAL RESULTS \n"
      "\n"
      "    CUSTOM\n"
      "    errors...: 1 1/s\n"
      "\n"
      "\n"
      "  \u2588 GROUP: login \n"
      "\n"
      "      \u21b3 GROUP: form \n"
      "\n"
      "        CUSTOM\n"
      "        errors...: 1 1/s\n"
      "\n"
      "\n"
      "  \u2588 SCENARIO: alpha \n"
      "\n"
      "    CUSTOM\n"
      "    errors...: 1 1/s\n"
      "\n"
      "\n"
      "  \u2588 SCENARIO: zulu \n"
      "\n"
      "\n"
      "\n";
  EXPECT_EQ(outputs->at("stdout"), expected);
}

// The script's summaryTrendStats pick the trend columns and summaryTimeUnit fixes the time unit.
TEST(SummaryHandler, TrendStatsAndTimeUnit) {
  HandlerFixture fixture(
      "export const options = { summaryTrendStats: ['avg', 'p(99)', 'count'], summaryTimeUnit: 's' };\n"
      "export default function () {}\n");
  summary::Summary record;
  // The keys match the names in summaryTrendStats. With the unit fixed to seconds, 1500 ms becomes
  // 1.50s, with two decimals, where the automatic unit would give 1.5s; count is a plain number
  // and gets no unit.
  record.group.metrics[summary::MetricCategory::http]["http_req_duration"] =
      metric("http_req_duration", metrics::MetricType::trend, metrics::ValueType::time,
             {{"avg", 1500}, {"p(99)", 2250}, {"count", 42}});
  auto outputs = fixture.handle(input_for(&record));
  ASSERT_TRUE(outputs) << outputs.error().message();
  // The newline at the end of the searched text makes sure that no further column follows count.
  EXPECT_NE(outputs->at("stdout").find("http_req_duration...: avg=1.50s p(99)=2.25s count=42\n"), std::string::npos)
      << outputs->at("stdout");
}

// handleSummary's own map is the result: text and JSON of the data object under any key.
TEST(SummaryHandler, ScriptResultIsTheOutput) {
  // The three values cover what a handler may return: plain text, text made by JSON.stringify, and
  // a byte array. The bytes 104 and 105 are the ASCII codes of "hi".
  HandlerFixture fixture(
      "export default function () {}\n"
      "export function handleSummary(data) {\n"
      "  return { stdout: 'text', 'file.json': JSON.stringify(data.metrics.errors.values),\n"
      "           'bytes.bin': new Uint8Array([104, 105]) };\n"
      "}\n");
  // data.metrics is built from the legacy input and not from the summary record. The numbers tell
  // the two apart: the record's errors counter has count 5 and rate 2.5, while the file must
  // contain count 4 and rate 2.
  auto counter = fixture.registry.new_metric("errors", metrics::MetricType::counter);
  ASSERT_TRUE(counter);
  metrics::Sample sample({*counter, fixture.registry.root_tag_set()}, std::chrono::system_clock::now(), 4);
  (*counter)->sink().add(sample);
  const summary::Summary record = small_summary();
  SummaryHandlerInput input = input_for(&record);
  input.legacy.metrics = {*counter};
  // The rate is worked out from this duration: a count of 4 over 2 seconds gives 2.
  input.legacy.test_run_duration = 2s;
  auto outputs = fixture.handle(input);
  ASSERT_TRUE(outputs) << outputs.error().message();
  // Comparing the whole map also shows that no default report is added beside the script's own
  // outputs.
  EXPECT_EQ(*outputs, (std::map<std::string, std::string>{
                          {"stdout", "text"}, {"file.json", R"({"count":4,"rate":2})"}, {"bytes.bin", "hi"}}));
}

// Values that are neither text nor bytes, and results that are not maps, are errors naming the problem.
TEST(SummaryHandler, BadResults) {
  struct Case {
    std::string body;
    std::string message;
  };
  // The first body returns a map with one good and one bad value: the number 42 fails the whole
  // result, even though stdout is valid. The second returns no map at all.
  const Case cases[] = {
      {"return { stdout: 'ok', 'file.json': 42 };", "error handling summary object file.json: "},
      {"return 'text';", "handleSummary() should return a map with string keys"},
  };
  for (const auto& c : cases) {
    HandlerFixture fixture("export default function () {}\nexport function handleSummary() { " + c.body + " }\n");
    const summary::Summary record = small_summary();
    auto outputs = fixture.handle(input_for(&record));
    ASSERT_FALSE(outputs) << c.body;
    // Only the start is compared, because the first message goes on after the colon with details
    // this test leaves open.
    EXPECT_TRUE(outputs.error().message().starts_with(c.message)) << outputs.error().message();
  }
  // An export with the right name that is not callable is an error too; it is not treated like a
  // script without the export, which would get the default report.
  HandlerFixture not_a_function("export default function () {}\nexport const handleSummary = 3;\n");
  const summary::Summary record = small_summary();
  auto outputs = not_a_function.handle(input_for(&record));
  ASSERT_FALSE(outputs);
  EXPECT_EQ(outputs.error().message(), "exported identifier handleSummary must be a function");
}

// A throwing handleSummary is logged at error level and the default report is produced.
TEST(SummaryHandler, ThrowingHandlerFallsBackToTheReport) {
  // Unlike a bad return value, an exception does not fail the call: handle still succeeds and the
  // error is visible only in the log.
  HandlerFixture fixture(
      "export default function () {}\nexport function handleSummary() { throw new Error('summary broke'); }\n");
  const summary::Summary record = small_summary();
  auto outputs = fixture.handle(input_for(&record));
  ASSERT_TRUE(outputs) << outputs.error().message();
  EXPECT_EQ(outputs->at("stdout"), k_small_summary_text);
  const auto errors = fixture.error_lines();
  // Exactly one line is required, so the failure must not be logged twice.
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_NE(errors[0].find("summary broke"), std::string::npos) << errors[0];
}

// Without handleSummary, an export path adds the legacy JSON form of the data object: no options
// or state, each metric as its values with failed thresholds marked true, a rate's value under
// "value", and groups and checks keyed by name.
TEST(SummaryHandler, ExportOfTheLegacyForm) {
  HandlerFixture fixture("export default function () {}\n");
  auto rate = fixture.registry.new_metric("success", metrics::MetricType::rate);
  ASSERT_TRUE(rate);
  // A sample of 1 counts as a pass and 0 as a fail, which gives the "passes": 1, "fails": 1 and
  // "value": 0.5 of the export.
  for (double value : {1.0, 0.0}) {
    (*rate)->sink().add(
        metrics::Sample({*rate, fixture.registry.root_tag_set()}, std::chrono::system_clock::now(), value));
  }
  const summary::Summary record = small_summary();
  SummaryHandlerInput input = input_for(&record, "out/summary.json");
  input.legacy.metrics = {*rate};
  // The unnamed root holds one group "a" with one check that passed once. The lists of groups and
  // checks become JSON objects keyed by name, and an empty list becomes {}.
  input.legacy.root_group = summary::LegacyGroup{
      "", "", "root-id", {summary::LegacyGroup{"a", "::a", "a-id", {}, {{"ok", "::a::ok", "ok-id", 1, 0}}}}, {}};
  // Here a flag of true means that the threshold failed: the rate is 0.5, which is not above 0.9.
  // In the thresholds of small_summary true means the opposite and prints as ✓, so the two must
  // not be mixed up.
  input.read_thresholds = [](const metrics::Metric& metric) {
    return metric.name() == "success" ? std::vector<summary::ThresholdOutcome>{{"rate>0.9", true}}
                                      : std::vector<summary::ThresholdOutcome>{};
  };
  auto outputs = fixture.handle(input);
  ASSERT_TRUE(outputs) << outputs.error().message();
  // Asking for an export leaves the text report as it was.
  EXPECT_EQ(outputs->at("stdout"), k_small_summary_text);
  // The comparison is by exact text, so key order, the four-space indentation and the lack of a
  // final newline all count.
  const std::string expected = R"({
    "root_group": {
        "name": "",
        "path": "",
        "id": "root-id",
        "groups": {
            "a": {
                "name": "a",
                "path": "::a",
                "id": "a-id",
                "groups": {},
                "checks": {
                    "ok": {
                        "name": "ok",
                        "path": "::a::ok",
                        "id": "ok-id",
                        "passes": 1,
                        "fails": 0
                    }
                }
            }
        },
        "checks": {}
    },
    "metrics": {
        "success": {
            "fails": 1,
            "passes": 1,
            "thresholds": {
                "rate>0.9": true
            },
            "value": 0.5
        }
    }
})";
  // The export path itself, unchanged, is the key in the result.
  EXPECT_EQ(outputs->at("out/summary.json"), expected);
}

// With the machine-readable summary on, the data object is that summary and the export is its JSON
// indented by four spaces.
TEST(SummaryHandler, MachineReadableExport) {
  // The script has its own handler, yet the export must still appear next to the handler's output.
  HandlerFixture fixture(
      "export default function () {}\n"
      "export function handleSummary(data) { return { version: data.version }; }\n");
  summary::Summary record;
  record.new_machine_readable_summary = true;
  auto outputs = fixture.handle(input_for(&record, "export.json"));
  ASSERT_TRUE(outputs) << outputs.error().message();
  // The handler's key "version" becomes an output of that name. Its content is the version in the
  // summary data, not the program version 2.0.0-rc1 set by input_for.
  EXPECT_EQ(outputs->at("version"), "1.0.0");
  auto exported = base::parse_json(outputs->at("export.json"));
  ASSERT_TRUE(exported);
  // Parsing checks the value whatever the layout; the search after it checks the layout, a line
  // break and four spaces before a top-level key.
  EXPECT_EQ((*exported)["metadata"]["generatedAt"], "2024-01-01T00:00:00Z");
  EXPECT_NE(outputs->at("export.json").find("\n    \"metadata\": {"), std::string::npos);
}

// Without a summary output the legacy data object is both the data and the report.
TEST(SummaryHandler, LegacyModeRendersTheDataObject) {
  HandlerFixture fixture("export default function () {}\n");
  auto counter = fixture.registry.new_metric("errors", metrics::MetricType::counter);
  ASSERT_TRUE(counter);
  (*counter)->sink().add(
      metrics::Sample({*counter, fixture.registry.root_tag_set()}, std::chrono::system_clock::now(), 3));
  // Without a record, everything in the report has to come from the legacy fields filled below.
  SummaryHandlerInput input = input_for(nullptr);
  input.legacy.metrics = {*counter};
  // One second makes the rate equal to the count, so 3 prints as 3/s.
  input.legacy.test_run_duration = 1s;
  input.legacy.root_group.checks = {{"ok", "::ok", "id", 1, 1}};
  auto outputs = fixture.handle(input);
  ASSERT_TRUE(outputs) << outputs.error().message();
  // This form has no section headings: the checks come first, with 1 pass out of 2 shown as 50%,
  // and the metrics follow with a deeper indentation.
  EXPECT_EQ(outputs->at("stdout"),
            "\n\n"
            "    \u2717 ok\n"
            "      \u21b3  50% \u2014 \u2713 1 / \u2717 1\n"
            "\n"
            "      errors...: 3 3/s\n\n");
}

// A handleSummary still running at the deadline ends with the time-out error and exit code 102.
TEST(SummaryHandler, DeadlineIsATimeOut) {
  // The loop never returns by itself, so the call can end only if the running script is
  // interrupted from outside.
  HandlerFixture fixture("export default function () {}\nexport function handleSummary() { for (;;) {} }\n");
  const summary::Summary record = small_summary();
  auto outputs = fixture.handle(input_for(&record), base::Context::background().with_timeout(300ms));
  ASSERT_FALSE(outputs);
  // The text names 120 seconds although the context allows 300 ms, so it does not follow the
  // deadline that was passed in.
  EXPECT_EQ(outputs.error().message(), "handleSummary() execution timed out after 120 seconds");
  EXPECT_EQ(outputs.error().exit_code(), base::ExitCode::other_timeout);
}

// The report renderer with the summary library alone: the completion value of `expression`.
std::string run_library(const std::string& expression) {
  // Each call gets a fresh isolate, so one expression cannot leave state behind for the next.
  testing::TestIsolate isolate;
  // Library and expression run as one script, which puts functions such as humanizeValue in scope.
  // The line break keeps the expression off the library's last line.
  return isolate.run(summary_library_code() + "\n" + expression);
}

// Values render by metric kind: rates truncated to two decimals, bytes in steps of 1000, times in
// the largest fitting unit or the fixed summaryTimeUnit, plain numbers to six decimals.
TEST(SummaryLibrary, HumanizeValue) {
  struct Case {
    std::string call;
    std::string expected;
  };
  // 0.29 guards against floating point: 0.29 times 100 is slightly below 29, and a simple cut
  // would show 28.99%. Bytes keep one decimal below ten units and none above, so 1536 is 1.5 kB
  // but 15360 is 15 kB. Times are cut, 12.3456 to 12.34ms and 3725500 to 1h2m5s without its half
  // second, whereas plain numbers are rounded, 2.123456789 to 2.123457.
  const Case cases[] = {
      {"humanizeValue(0.99999, {type: 'rate'})", "99.99%"},
      {"humanizeValue(0.29, {type: 'rate'})", "29.00%"},
      {"humanizeValue(1536, {type: 'counter', contains: 'data'})", "1.5 kB"},
      {"humanizeValue(9, {type: 'counter', contains: 'data'})", "9 B"},
      {"humanizeValue(15360, {type: 'counter', contains: 'data'})", "15 kB"},
      {"humanizeValue(1000000, {type: 'counter', contains: 'data'})", "1.0 MB"},
      {"humanizeValue(65000, {type: 'trend', contains: 'time'})", "1m5s"},
      {"humanizeValue(1500, {type: 'trend', contains: 'time'})", "1.5s"},
      {"humanizeValue(0.5, {type: 'trend', contains: 'time'})", "500\u00b5s"},
      {"humanizeValue(0.0005, {type: 'trend', contains: 'time'})", "500ns"},
      {"humanizeValue(0, {type: 'trend', contains: 'time'})", "0s"},
      {"humanizeValue(12.3456, {type: 'trend', contains: 'time'})", "12.34ms"},
      {"humanizeValue(3725500, {type: 'trend', contains: 'time'})", "1h2m5s"},
      {"humanizeValue(1500, {type: 'trend', contains: 'time'}, 's')", "1.50s"},
      {"humanizeValue(1.5, {type: 'trend', contains: 'time'}, 'us')", "1500.00\u00b5s"},
      {"humanizeValue(2.123456789, {type: 'gauge', contains: 'default'})", "2.123457"},
      {"humanizeValue(2.5, {type: 'gauge', contains: 'default'})", "2.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_library(c.call), c.expected) << c.call;
}

// Colours wrap text in style and colour codes only when enabled.
TEST(SummaryLibrary, ColoursOnlyWhenEnabled) {
  // The smallest report that still prints a row: no checks, groups or scenarios, and one counter.
  const std::string report =
      "({thresholds: {}, checks: null, groups: {}, scenarios: {}, metrics: {custom: {errors: {name: 'errors', "
      "type: 'counter', contains: 'default', values: {count: 1, rate: 2}}}}})";
  const std::string plain = run_library("textSummary(" + report + ", {enableColors: false})");
  // ANSI colour sequences begin with the escape character, so its absence rules them all out.
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  const std::string coloured = run_library("textSummary(" + report + ", {enableColors: true})");
  EXPECT_NE(coloured.find("\x1b[1mTOTAL RESULTS\x1b[0m"), std::string::npos) << coloured;
  // In these codes 36 is cyan, 37 is white, a leading 2 means faint and 0 resets. The dots are
  // faint white, the count is cyan and the rate faint cyan, each reset before the next piece
  // starts.
  EXPECT_NE(coloured.find("\x1b[2;37m...:\x1b[0m \x1b[36m1\x1b[0m \x1b[2;36m2/s\x1b[0m"), std::string::npos)
      << coloured;
}

}  // namespace
}  // namespace vexa::js

/*
 * Runs vexa on small generated scripts and judges it by exit status, printed text and the files it
 * leaves. The first three tests follow thresholds from a script's options through loading, through
 * an archive and into the JSON output; the last compares the layout of the full end-of-test
 * summary. Each test writes its scripts into a temporary directory and runs the binary there, so a
 * relative output name such as out.json lands in that directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "e2e_support.h"

namespace vexa::e2e {
namespace {

// Text of the banner's logo, printed once a test is loaded and configured.
constexpr std::string_view k_banner_mark = "Orlune";

// The argument is pasted unescaped as a JavaScript object literal. errors is created at the top
// level, so it exists once the init stage has run, and the single iteration adds one false, which
// makes its rate 0.
std::string script_with_thresholds(const std::string& thresholds) {
  return "import { Rate } from 'vexa/metrics';\n"
         "const errors = new Rate('errors');\n"
         "export const options = { iterations: 1, thresholds: " +
         thresholds +
         " };\n"
         "export default function () { errors.add(false); }\n";
}

struct RefusedCase {
  std::string name;
  std::string thresholds;
  // Looked for anywhere in stderr, so a case may leave off the end of the message, as the custom
  // metric case does with the supported methods.
  std::string expected_message;
};

// run, archive and inspect refuse a threshold that does not fit its metric with exit code 104 and
// the reason, before the banner and without writing anything.
TEST(ThresholdsEndToEnd, RefusedWhenTheTestIsLoaded) {
  const std::vector<RefusedCase> cases{
      {"average of a counter", "{ iterations: ['avg<100'] }",
       "applied on metric iterations; reason: unsupported aggregation method avg on metric of type counter. "
       "supported aggregation methods for this metric are: count, rate"},
      {"percentile of a rate", "{ http_req_failed: ['p(95)<0.01'] }",
       "applied on metric http_req_failed; reason: unsupported aggregation method p on metric of type rate. "
       "supported aggregation methods for this metric are: rate"},
      {"count of a gauge", "{ vus: ['count>1'] }",
       "applied on metric vus; reason: unsupported aggregation method count on metric of type gauge. "
       "supported aggregation methods for this metric are: value"},
      {"custom metric made by the init stage", "{ errors: ['count<1'] }",
       "applied on metric errors; reason: unsupported aggregation method count on metric of type rate."},
      {"submetric checked against its parent", "{ 'http_req_duration{status:200}': ['rate<1'] }",
       "applied on metric http_req_duration{status:200}; reason: unsupported aggregation method rate on metric of "
       "type trend. supported aggregation methods for this metric are: avg, min, max, med, p"},
      {"unknown metric", "{ missing: ['count>0'] }", "invalid threshold defined on missing; reason: no metric name"},
      {"unknown metric of a submetric", "{ 'missing{status:200}': ['count>0'] }",
       "invalid threshold defined on missing{status:200}; reason: no metric name"},
      {"malformed expression", "{ http_reqs: ['p95<200'] }", "failed parsing method from expression"},
  };
  TemporaryDirectory directory;
  // One archive path serves the whole table and nothing in the loop removes it, so an archive
  // written in one case would also fail the check of the cases after it.
  const auto archive = directory.path() / "archive.tar";
  for (const auto& test : cases) {
    const std::string script = directory.write("script.js", script_with_thresholds(test.thresholds));
    const std::vector<std::vector<std::string>> commands{
        {"run", "--no-usage-report", script},
        {"archive", "-O", archive.string(), script},
        {"inspect", script},
    };
    for (const auto& arguments : commands) {
      const Finished finished = run_vexa(arguments, directory.path());
      const std::string label = test.name + " (" + arguments.front() + ")";
      // EXPECT rather than ASSERT lets the loops go on, so one run reports every failing pair of
      // case and command; the label, such as "average of a counter (run)", tells them apart.
      EXPECT_EQ(finished.exit_status, 104) << label << "\n" << finished.stderr_text;
      EXPECT_NE(finished.stderr_text.find(test.expected_message), std::string::npos) << label << "\n"
                                                                                     << finished.stderr_text;
      EXPECT_EQ(finished.stdout_text.find(k_banner_mark), std::string::npos) << label;
      EXPECT_EQ(finished.stdout_text.find("execution:"), std::string::npos) << label;
    }
    // Checked after all three commands, though only archive is given this path.
    EXPECT_FALSE(std::filesystem::exists(archive)) << test.name;
  }
}

// Thresholds on a custom metric of the init stage and on a submetric pass every command; with
// --no-thresholds a threshold that would be refused is not checked at all.
TEST(ThresholdsEndToEnd, AcceptedThresholdsAndNoThresholds) {
  TemporaryDirectory directory;
  // The expressions must hold for the run's values as well as fit their metrics: one false gives
  // errors a rate of 0, below 1, one iteration gives a count of 1, and an iteration that only adds
  // a sample ends far below 60000 ms.
  const std::string valid = directory.write(
      "valid.js",
      script_with_thresholds("{ errors: ['rate<1'], 'iteration_duration{scenario:default}': "
                             "['p(99.9)<60000', 'max<60000'], vus: ['value>=0'], iterations: ['count==1'] }"));
  const std::string archive = (directory.path() / "valid.tar").string();
  // The order matters: the second command writes the archive that the last one runs, so the
  // thresholds are also checked as they come out of the tar file.
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"run", "-q", "--no-usage-report", valid},
                                                                     {"archive", "-O", archive, valid},
                                                                     {"inspect", valid},
                                                                     {"run", "-q", "--no-usage-report", archive}}) {
    const Finished finished = run_vexa(arguments, directory.path());
    EXPECT_EQ(finished.exit_status, 0) << arguments.front() << "\n" << finished.stderr_text;
  }

  // The same threshold is refused with 104 in the first test, so exit 0 here is owed to the flag.
  const std::string refused = directory.write("refused.js", script_with_thresholds("{ iterations: ['avg<100'] }"));
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"run", "-q", "--no-usage-report", "--no-thresholds", refused}, {"inspect", "--no-thresholds", refused}}) {
    const Finished finished = run_vexa(arguments, directory.path());
    EXPECT_EQ(finished.exit_status, 0) << arguments.front() << "\n" << finished.stderr_text;
  }
}

// The JSON output describes each metric's thresholds in its Metric line, in the order given, with
// their abort settings; a metric without thresholds has an empty list.
TEST(ThresholdsEndToEnd, JsonOutputCarriesThresholds) {
  TemporaryDirectory directory;
  const std::string script =
      directory.write("script.js",
                      "export const options = { iterations: 1, thresholds: { iterations: ['count>0', "
                      "{ threshold: 'rate>0', abortOnFail: true, delayAbortEval: '10s' }, "
                      "{ threshold: 'count<100', abortOnFail: true }] } };\n"
                      "export default function () {}\n");
  const Finished finished =
      run_vexa({"run", "-q", "--no-usage-report", "--out", "json=out.json", script}, directory.path());
  ASSERT_EQ(finished.exit_status, 0) << finished.stderr_text;

  std::ifstream lines(directory.path() / "out.json");
  std::map<std::string, nlohmann::json> described;
  // The output holds one JSON value per line; parse throws on a broken line, which fails the test.
  for (std::string line; std::getline(lines, line);) {
    const auto record = nlohmann::json::parse(line);
    if (record["type"] == "Metric") described[record["metric"].get<std::string>()] = record["data"]["thresholds"];
  }
  // Stops here when the metric was not described, since operator[] below would insert a null and
  // report a less telling mismatch.
  ASSERT_TRUE(described.contains("iterations"));
  // Compared as JSON values: the order of the array counts, the order of keys does not. Settings
  // left out of the script appear as false and null, and the delay keeps its text "10s".
  EXPECT_EQ(described["iterations"], nlohmann::json::parse(R"([
    {"threshold": "count>0", "abortOnFail": false, "delayAbortEval": null},
    {"threshold": "rate>0", "abortOnFail": true, "delayAbortEval": "10s"},
    {"threshold": "count<100", "abortOnFail": true, "delayAbortEval": null}])"));
  ASSERT_TRUE(described.contains("iteration_duration"));
  EXPECT_EQ(described["iteration_duration"], nlohmann::json::array());
}

// The lines of a text that carry the layout: section and group titles, checks and their details.
std::vector<std::string> layout_lines(const std::string& text) {
  std::vector<std::string> kept;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    for (std::string_view mark : {"\u2588", "\u21b3", "\u2713 ", "\u2717 "}) {
      if (line.find(mark) != std::string::npos) {
        // Kept whole, with the indentation, which is what the summary test compares.
        kept.push_back(line);
        // A failed check's detail line has three of the marks; without the break it would be kept
        // three times.
        break;
      }
    }
  }
  return kept;
}

// In full mode each top-level group is a section of its own after TOTAL RESULTS and before the
// scenarios, nested groups sit one level deeper under "↳", and a failed check's detail line sits one
// level past its check at every depth.
TEST(SummaryEndToEnd, FullModeGroupSections) {
  TemporaryDirectory directory;
  const std::string script =
      directory.write("script.js",
                      "import { check, group } from 'vexa';\n"
                      "export const options = { scenarios: {\n"
                      "  default: { executor: 'shared-iterations', iterations: 1, exec: 'main' },\n"
                      "  other: { executor: 'shared-iterations', iterations: 1, exec: 'other' } } };\n"
                      "export function main() {\n"
                      "  group('outer', () => {\n"
                      "    check(1, { 'outer ok': (v) => v === 1 });\n"
                      "    group('inner', () => { check(1, { 'inner fails': (v) => v === 2 }); });\n"
                      "  });\n"
                      "}\n"
                      "export function other() { group('side', () => {}); }\n");
  const Finished finished =
      run_vexa({"run", "-q", "--no-usage-report", "--summary-mode", "full", script}, directory.path());
  ASSERT_EQ(finished.exit_status, 0) << finished.stderr_text;
  // 'inner fails' compares 1 with 2, so its one result is a fail: 0%, 0 passed, 1 failed. Its mark
  // follows 4 spaces under the totals with the detail after 6, and 8 spaces under the nested group
  // with the detail after 10.
  const std::vector<std::string> expected{
      "  \u2588 TOTAL RESULTS ",
      "    \u2713 outer ok",
      "    \u2717 inner fails",
      "      \u21b3  0% \u2014 \u2713 0 / \u2717 1",
      "  \u2588 GROUP: outer ",
      "    \u2713 outer ok",
      "      \u21b3 GROUP: inner ",
      "        \u2717 inner fails",
      "          \u21b3  0% \u2014 \u2713 0 / \u2717 1",
      "  \u2588 SCENARIO: other ",
      "      \u21b3 GROUP: side ",
  };
  // Equality of the whole list also fails on an extra, missing or moved line, so a new section or
  // check in the script needs its entries above.
  EXPECT_EQ(layout_lines(finished.stdout_text), expected) << finished.stdout_text;
}

}  // namespace
}  // namespace vexa::e2e

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "e2e_support.h"

namespace vexa::e2e {
namespace {

nlohmann::json read_json(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(text.str(), nullptr, false);
}

// The counts of a summary export that must not depend on whether the test came from an archive.
nlohmann::json run_counts(const nlohmann::json& summary) {
  const nlohmann::json metrics = summary.value("metrics", nlohmann::json::object());
  const nlohmann::json iterations = metrics.value("iterations", nlohmann::json::object());
  const nlohmann::json checks = metrics.value("checks", nlohmann::json::object());
  return {{"iterations", iterations.value("count", -1.0)},
          {"checks_passes", checks.value("passes", -1.0)},
          {"checks_fails", checks.value("fails", -1.0)}};
}

const char* const k_checked_script =
    "import { check } from 'vexa';\n"
    "export const options = { scenarios: { shared: { executor: 'shared-iterations', vus: 2, iterations: 7 } } };\n"
    "export default function () {\n"
    "  check(__ITER, { 'always': () => true, 'even': (i) => i % 2 === 0 });\n"
    "}\n";

// A test run from its archive makes the same iterations and checks as the script it was made from.
TEST(ArchiveEndToEnd, ArchiveRunsLikeTheScript) {
  TemporaryDirectory directory;
  directory.write("script.js", k_checked_script);
  const Finished from_script =
      run_vexa({"run", "-q", "--no-usage-report", "--summary-export", "script.json", "script.js"}, directory.path());
  ASSERT_EQ(from_script.exit_status, 0) << from_script.stderr_text;

  const Finished archived = run_vexa({"archive", "-O", "test.tar", "script.js"}, directory.path());
  ASSERT_EQ(archived.exit_status, 0) << archived.stderr_text;
  ASSERT_TRUE(std::filesystem::exists(directory.path() / "test.tar"));
  const Finished from_archive =
      run_vexa({"run", "-q", "--no-usage-report", "--summary-export", "archive.json", "test.tar"}, directory.path());
  ASSERT_EQ(from_archive.exit_status, 0) << from_archive.stderr_text;

  const auto script_counts = run_counts(read_json(directory.path() / "script.json"));
  EXPECT_EQ(script_counts["iterations"], 7) << script_counts;
  // Every iteration passes "always" and the even ones pass "even".
  EXPECT_EQ(script_counts["checks_passes"], 11) << script_counts;
  EXPECT_EQ(script_counts["checks_fails"], 3) << script_counts;
  EXPECT_EQ(run_counts(read_json(directory.path() / "archive.json")), script_counts);
}

// An archive holds the imported helper module and opened files, and the run flags it was made
// with: it runs and inspects after the original files are deleted.
TEST(ArchiveEndToEnd, ArchiveIsSelfContained) {
  TemporaryDirectory directory;
  directory.write("lib/helper.js", "export const greeting = open('../data.txt').trim();\n");
  directory.write("data.txt", "hello\n");
  directory.write("script.js",
                  "import { greeting } from './lib/helper.js';\n"
                  "export default function () { if (greeting !== 'hello') throw new Error('bad ' + greeting); }\n");
  const Finished archived =
      run_vexa({"archive", "--iterations", "3", "-e", "NAME=x", "--exclude-env-vars", "script.js"}, directory.path());
  ASSERT_EQ(archived.exit_status, 0) << archived.stderr_text;
  std::filesystem::remove_all(directory.path() / "lib");
  std::filesystem::remove(directory.path() / "data.txt");
  std::filesystem::remove(directory.path() / "script.js");

  const Finished inspected = run_vexa({"inspect", "archive.tar"}, directory.path());
  ASSERT_EQ(inspected.exit_status, 0) << inspected.stderr_text;
  EXPECT_EQ(nlohmann::json::parse(inspected.stdout_text)["iterations"], 3) << inspected.stdout_text;

  const Finished ran =
      run_vexa({"run", "-q", "--no-usage-report", "--summary-export", "out.json", "archive.tar"}, directory.path());
  ASSERT_EQ(ran.exit_status, 0) << ran.stderr_text;
  EXPECT_EQ(run_counts(read_json(directory.path() / "out.json"))["iterations"], 3);
}

// Files that are not valid archives end with a clear error, not a crash.
TEST(ArchiveEndToEnd, BadArchivesFailClearly) {
  TemporaryDirectory directory;
  directory.write("script.js", "export default function () {}\n");
  const Finished forced = run_vexa({"run", "-q", "--type", "archive", "script.js"}, directory.path());
  EXPECT_NE(forced.exit_status, 0);
  EXPECT_NE(forced.stderr_text.find("could not load test archive bundle"), std::string::npos) << forced.stderr_text;

  const Finished archived = run_vexa({"archive", "script.js"}, directory.path());
  ASSERT_EQ(archived.exit_status, 0) << archived.stderr_text;
  std::filesystem::resize_file(directory.path() / "archive.tar", 700);
  const Finished truncated = run_vexa({"inspect", "archive.tar"}, directory.path());
  EXPECT_EQ(truncated.exit_status, 255);
  EXPECT_NE(truncated.stderr_text.find("could not load test archive bundle"), std::string::npos)
      << truncated.stderr_text;
}

}  // namespace
}  // namespace vexa::e2e

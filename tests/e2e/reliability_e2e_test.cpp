// The binary under faults and at full rate, against local servers the tests control: nothing a
// server counted is missing from the outputs, failed requests are counted with their error codes
// while the target goes away and comes back, and a killed run leaves only whole lines.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"
#include "support/http_fixture_server.h"
#include "support/node_server.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The http_reqs points of a JSON output, by their error_code tag ("" when none).
std::map<std::string, int> http_reqs_by_error_code(const std::filesystem::path& path) {
  std::map<std::string, int> counts;
  std::ifstream lines(path);
  for (std::string line; std::getline(lines, line);) {
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || record["type"] != "Point" || record["metric"] != "http_reqs") continue;
    const auto& tags = record["data"]["tags"];
    counts[tags.contains("error_code") ? tags["error_code"].get<std::string>() : ""]++;
  }
  return counts;
}

int total(const std::map<std::string, int>& counts) {
  int sum = 0;
  for (const auto& [code, count] : counts) sum += count;
  return sum;
}

// For a run at full rate, the requests the server answered equal http_reqs in the summary, the
// JSON output and the CSV output. VEXA_RELIABILITY_SECONDS makes the run longer (60 for the full
// check); CI runs a few seconds.
TEST(ReliabilityEndToEnd, NothingLostAtFullRate) {
  test_support::HttpFixtureServer server;
  server.respond("/hit", {.body = "ok"});
  const char* seconds = std::getenv("VEXA_RELIABILITY_SECONDS");
  const std::string duration = std::string(seconds != nullptr ? seconds : "4") + "s";
  TemporaryDirectory directory;
  const std::string script =
      directory.write("script.js", "import http from 'vexa/http';\nexport const options = { vus: 8, duration: '" +
                                       duration + "' };\nexport default function () { http.get(__ENV.TARGET); }\n");
  const Finished finished =
      run_vexa({"run", "-q", "--no-usage-report", "-e", "TARGET=" + server.base_url() + "/hit", "--out",
                "json=out.json", "--out", "csv=out.csv", "--summary-export", "summary.json", script},
               directory.path());
  ASSERT_EQ(finished.exit_status, 0) << finished.stderr_text;

  const auto answered = static_cast<int>(server.requests().size());
  EXPECT_GT(answered, 100);
  EXPECT_EQ(total(http_reqs_by_error_code(directory.path() / "out.json")), answered);

  int csv_rows = 0;
  std::ifstream csv(directory.path() / "out.csv");
  for (std::string line; std::getline(csv, line);) {
    if (line.starts_with("http_reqs,")) ++csv_rows;
  }
  EXPECT_EQ(csv_rows, answered);

  const auto summary = nlohmann::json::parse(read_text(directory.path() / "summary.json"), nullptr, false);
  ASSERT_FALSE(summary.is_discarded());
  EXPECT_EQ(summary["metrics"]["http_reqs"]["count"].get<double>(), answered) << summary["metrics"]["http_reqs"];
}

// A Node.js target on a fixed port, so that it can be stopped and started again in its place.
constexpr const char* k_target = R"(
const http = require('http');
const server = http.createServer((request, response) => response.end('ok'));
server.listen(Number(process.argv[3]), '127.0.0.1', () => console.log(server.address().port));
)";

// The target is killed mid-run and restarted; another server resets connections mid-body, and a
// third accepts and never answers. The run goes on to its end with exit code 0, and every failed
// request is counted under its error code.
TEST(ReliabilityEndToEnd, FailedRequestsCountedWhileTheTestGoesOn) {
  if (!test_support::NodeServer::available()) GTEST_SKIP() << "node is not installed";
  const int port = free_port();
  auto target = std::make_unique<test_support::NodeServer>(k_target, std::map<std::string, std::string>{},
                                                           std::vector<std::string>{std::to_string(port)});
  test_support::HttpFixtureServer faulty;
  faulty.respond(
      "/reset", {.body = std::string(10000, 'x'), .cut_after_body_bytes = 100, .cut = test_support::FixtureCut::reset});
  faulty.respond("/silent", {.delay = 3s});

  TemporaryDirectory directory;
  const std::string script =
      directory.write("script.js",
                      "import http from 'vexa/http';\nimport { sleep } from 'vexa';\n"
                      "export const options = { vus: 2, duration: '6s' };\n"
                      "export default function () {\n"
                      "  http.get(__ENV.TARGET);\n"
                      "  if (__ITER % 10 === 0) http.get(__ENV.FAULTY + '/reset');\n"
                      "  if (__ITER % 25 === 0) http.get(__ENV.FAULTY + '/silent', { timeout: '300ms' });\n"
                      "  sleep(0.02);\n"
                      "}\n");
  RunningVexa running({"run", "-q", "--no-usage-report", "-e", "TARGET=http://127.0.0.1:" + std::to_string(port) + "/",
                       "-e", "FAULTY=" + faulty.base_url(), "--out", "json=out.json", script},
                      directory.path());
  std::this_thread::sleep_for(2s);
  target.reset();
  std::this_thread::sleep_for(1s);
  target = std::make_unique<test_support::NodeServer>(k_target, std::map<std::string, std::string>{},
                                                      std::vector<std::string>{std::to_string(port)});
  const Finished finished = running.wait(60s);
  EXPECT_EQ(finished.exit_status, 0) << finished.stderr_text;

  const auto counts = http_reqs_by_error_code(directory.path() / "out.json");
  EXPECT_GT(counts.count("1212") ? counts.at("1212") : 0, 0) << "refused while the target was down";
  EXPECT_GT(counts.count("1050") ? counts.at("1050") : 0, 0) << "timed out on the silent server";
  int reset = 0;
  for (const auto& [code, count] : counts) {
    if (code != "" && code != "1212" && code != "1050") reset += count;
  }
  EXPECT_GT(reset, 0) << "reset mid-body";
  EXPECT_GT(counts.count("") ? counts.at("") : 0, 50) << "requests went on after the restart";
}

// Every line of a JSON output is whole after the run is stopped in any of these ways, and the exit
// code says how it stopped.
TEST(ReliabilityEndToEnd, StoppedRunsLeaveWholeLines) {
  test_support::HttpFixtureServer server;
  server.respond("/", {.body = "ok"});
  struct Case {
    std::string name;
    std::vector<int> signals;
    int exit_status;
  };
  const std::vector<Case> cases = {
      {"SIGINT", {SIGINT}, 105},
      // The second interrupt ends the process at once (105), or by the signal itself (130) when it
      // comes after the run has handed the signals back to finish its outputs.
      {"SIGINT twice", {SIGINT, SIGINT}, -2},
      {"SIGTERM", {SIGTERM}, 105},
      {"SIGKILL", {SIGKILL}, -1},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    TemporaryDirectory directory;
    const std::string script =
        directory.write("script.js",
                        "import http from 'vexa/http';\nexport const options = { vus: 4, duration: '60s' };\n"
                        "export default function () { http.get(__ENV.TARGET); }\n");
    RunningVexa running(
        {"run", "-q", "--no-usage-report", "-e", "TARGET=" + server.base_url() + "/", "--out", "json=out.json", script},
        directory.path());
    // Long enough for the output to have flushed several times.
    std::this_thread::sleep_for(2500ms);
    for (int signal : one.signals) {
      running.send_signal(signal);
      std::this_thread::sleep_for(100ms);
    }
    const Finished finished = running.wait(30s);
    if (one.exit_status >= 0) EXPECT_EQ(finished.exit_status, one.exit_status) << finished.stderr_text;
    if (one.exit_status == -2) {
      EXPECT_TRUE(finished.exit_status == 105 || finished.exit_status == 130) << finished.exit_status;
    }
    const std::string text = read_text(directory.path() / "out.json");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the last line is torn";
    std::istringstream lines(text);
    int points = 0;
    for (std::string line; std::getline(lines, line);) {
      const auto record = nlohmann::json::parse(line, nullptr, false);
      ASSERT_FALSE(record.is_discarded()) << "a torn line: " << line;
      if (record["type"] == "Point") ++points;
    }
    EXPECT_GT(points, 0);
  }
}

}  // namespace
}  // namespace vexa::e2e

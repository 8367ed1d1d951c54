#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e_support.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

// A run with its control API on a free port of the loopback interface.
struct ApiRun {
  ApiRun(const TemporaryDirectory& directory, const std::string& script, std::vector<std::string> flags)
      : port(free_port()), base("http://127.0.0.1:" + std::to_string(port)) {
    std::vector<std::string> arguments{"run", "--quiet", "--no-usage-report", "--address",
                                       "127.0.0.1:" + std::to_string(port)};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    arguments.push_back(script);
    process = std::make_unique<RunningVexa>(arguments, directory.path());
  }
  nlohmann::json status() {
    auto answer = wait_for_answer(base + "/v1/status");
    return answer ? nlohmann::json::parse(answer->body)["data"]["attributes"] : nlohmann::json();
  }
  // Reads the status until the predicate holds or the process ends.
  nlohmann::json status_when(const std::function<bool(const nlohmann::json&)>& wanted) {
    for (int attempt = 0; attempt < 1000 && !process->has_exited(); ++attempt) {
      nlohmann::json current = status();
      if (!current.is_null() && wanted(current)) return current;
    }
    return nlohmann::json();
  }
  HttpAnswer patch_status(const std::string& attributes) {
    return http_request("PATCH", base + "/v1/status",
                        R"({"data":{"type":"status","id":"default","attributes":)" + attributes + "}}")
        .value_or(HttpAnswer{});
  }

  int port;
  std::string base;
  std::unique_ptr<RunningVexa> process;
};

const char* k_long_script =
    "import { check, group, sleep } from 'vexa';\n"
    "export const options = { vus: 2, duration: '60s' };\n"
    "export default function () { group('front', () => { check(1, { 'is one': (v) => v === 1 }); }); sleep(0.05); }\n";

// While a test runs: status and metrics are served, pausing a started run is refused, VU changes
// are refused, the group tree is readable, and a PATCH with "stopped" ends the run with 103.
TEST(ApiEndToEnd, ControlARunningTest) {
  TemporaryDirectory directory;
  ApiRun run(directory, directory.write("script.js", k_long_script), {});
  auto running = run.status_when([](const nlohmann::json& status) { return status["running"] == true; });
  ASSERT_FALSE(running.is_null());
  EXPECT_EQ(running["status"], 7);
  EXPECT_EQ(running["vus-max"], 2);

  auto pause = run.patch_status(R"({"paused":true})");
  EXPECT_EQ(pause.status, 500);
  EXPECT_NE(pause.body.find("Pause error"), std::string::npos) << pause.body;
  EXPECT_NE(pause.body.find("default"), std::string::npos) << pause.body;
  auto scale = run.patch_status(R"({"vus":5})");
  EXPECT_EQ(scale.status, 500);
  EXPECT_NE(scale.body.find("live VU configuration updates are not supported"), std::string::npos);
  auto malformed = http_request("PATCH", run.base + "/v1/status", "{\"data\":");
  ASSERT_TRUE(malformed.has_value());
  EXPECT_EQ(malformed->status, 400);

  // The group tree fills from samples; wait until the group shows up.
  bool group_seen = false;
  for (int attempt = 0; attempt < 200 && !group_seen; ++attempt) {
    auto groups = http_request("GET", run.base + "/v1/groups");
    group_seen = groups && groups->body.find("\"::front\"") != std::string::npos;
  }
  EXPECT_TRUE(group_seen);
  auto metrics = http_request("GET", run.base + "/v1/metrics/checks");
  ASSERT_TRUE(metrics.has_value());
  EXPECT_EQ(metrics->status, 200) << metrics->body;

  auto stop = run.patch_status(R"({"stopped":true})");
  EXPECT_EQ(stop.status, 200);
  EXPECT_EQ(nlohmann::json::parse(stop.body)["data"]["attributes"]["stopped"], true);
  const Finished finished = run.process->wait();
  EXPECT_EQ(finished.exit_status, 103) << finished.stderr_text;
  EXPECT_NE(finished.stderr_text.find("test run stopped from REST API"), std::string::npos) << finished.stderr_text;
}

// A run started with --paused waits; resuming with a VU change resumes it but reports the refusal.
TEST(ApiEndToEnd, ResumeAPausedStart) {
  TemporaryDirectory directory;
  const std::string script = directory.write(
      "script.js", "export const options = { vus: 1, iterations: 3 };\nexport default function () {}\n");
  ApiRun run(directory, script, {"--paused"});
  auto waiting = run.status_when([](const nlohmann::json& status) { return status["status"] == 4; });
  ASSERT_FALSE(waiting.is_null());
  EXPECT_EQ(waiting["paused"], true);
  EXPECT_EQ(waiting["running"], false);

  auto resumed = run.patch_status(R"({"paused":false,"vus":10})");
  EXPECT_EQ(resumed.status, 500);
  EXPECT_NE(resumed.body.find("Execution config error"), std::string::npos) << resumed.body;
  const Finished finished = run.process->wait();
  EXPECT_EQ(finished.exit_status, 0) << finished.stderr_text;
}

// With --linger the API stays up after the test until an interrupt; then the run ends cleanly.
TEST(ApiEndToEnd, LingerKeepsTheApiUp) {
  TemporaryDirectory directory;
  const std::string script =
      directory.write("script.js", "export const options = { iterations: 2 };\nexport default function () {}\n");
  ApiRun run(directory, script, {"--linger"});
  auto ended = run.status_when([](const nlohmann::json& status) { return status["status"] == 9; });
  ASSERT_FALSE(ended.is_null());
  EXPECT_EQ(ended["running"], false);
  // Still up: the metrics are readable after the end, once the last samples were ingested (the
  // outputs drain the sample queue every 50 ms).
  nlohmann::json count;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (count != 2 && std::chrono::steady_clock::now() < deadline) {
    auto iterations = http_request("GET", run.base + "/v1/metrics/iterations");
    ASSERT_TRUE(iterations.has_value());
    count = nlohmann::json::parse(iterations->body)["data"]["attributes"]["sample"]["count"];
    if (count != 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(run.process->has_exited());
  run.process->send_signal(SIGINT);
  const Finished finished = run.process->wait();
  EXPECT_EQ(finished.exit_status, 0) << finished.stderr_text;
}

// The hidden stats command prints the metrics of a running test as YAML, and fails without a server.
TEST(ApiEndToEnd, StatsCommand) {
  TemporaryDirectory directory;
  ApiRun run(directory, directory.write("script.js", k_long_script), {});
  ASSERT_FALSE(run.status_when([](const nlohmann::json& status) { return status["running"] == true; }).is_null());
  Finished stats;
  for (int attempt = 0; attempt < 100; ++attempt) {
    stats = run_vexa({"stats", "--address", "127.0.0.1:" + std::to_string(run.port)}, directory.path());
    if (stats.stdout_text.find("- name: checks") != std::string::npos) break;
  }
  EXPECT_EQ(stats.exit_status, 0) << stats.stderr_text;
  EXPECT_NE(stats.stdout_text.find("- name: checks\n  type:\n    type: rate\n    valid: true\n"), std::string::npos)
      << stats.stdout_text;
  EXPECT_NE(stats.stdout_text.find("  sample:\n"), std::string::npos) << stats.stdout_text;
  run.patch_status(R"({"stopped":true})");
  run.process->wait();

  const Finished refused =
      run_vexa({"stats", "--address", "127.0.0.1:" + std::to_string(free_port())}, directory.path());
  EXPECT_EQ(refused.exit_status, 255);
  EXPECT_NE(refused.stderr_text.find("dial tcp"), std::string::npos) << refused.stderr_text;
}

// An explicitly given address that is taken ends the run with 106.
TEST(ApiEndToEnd, AddressInUseExits106) {
  TemporaryDirectory directory;
  ApiRun holder(directory, directory.write("script.js", k_long_script), {});
  ASSERT_FALSE(holder.status().is_null());
  const Finished second =
      run_vexa({"run", "-q", "--no-usage-report", "--address", "127.0.0.1:" + std::to_string(holder.port),
                directory.write("other.js", "export default function () {}\n")},
               directory.path());
  EXPECT_EQ(second.exit_status, 106) << second.stderr_text;
  EXPECT_NE(second.stderr_text.find("Error from API server"), std::string::npos) << second.stderr_text;
  holder.patch_status(R"({"stopped":true})");
}

}  // namespace
}  // namespace vexa::e2e

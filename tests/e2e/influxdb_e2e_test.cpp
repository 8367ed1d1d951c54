// The binary writing to a real InfluxDB server that the test starts, beside the JSON output of the
// same run; and a run whose InfluxDB is gone or failing still ends normally.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/e2e_support.h"
#include "support/http_fixture_server.h"
#include "support/influxdb_server.h"

namespace vexa::e2e {
namespace {

// Count and sum of each metric's points in a JSON output.
std::map<std::string, std::pair<double, double>> json_count_and_sum(const std::filesystem::path& path) {
  std::map<std::string, std::pair<double, double>> figures;
  std::ifstream lines(path);
  for (std::string line; std::getline(lines, line);) {
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || record["type"] != "Point") continue;
    auto& [count, sum] = figures[record["metric"].get<std::string>()];
    count += 1;
    sum += record["data"]["value"].get<double>();
  }
  return figures;
}

std::string script_for(const std::string& target) {
  return "import http from 'vexa/http';\n"
         "import { Counter } from 'vexa/metrics';\n"
         "const orders = new Counter('orders');\n"
         "export const options = { vus: 3, iterations: 30 };\n"
         "export default function () { http.get('" +
         target + "/hit'); orders.add(2); }\n";
}

// http_reqs, iterations and a custom counter: InfluxDB holds as many points with the same sums as
// the JSON output wrote.
TEST(InfluxdbEndToEnd, ServerHoldsWhatTheJsonOutputWrote) {
  if (!test_support::InfluxdbServer::available()) GTEST_SKIP() << "influxd is not installed: run scripts/setup";
  test_support::InfluxdbServer influxdb;
  test_support::HttpFixtureServer target;
  target.respond("/hit", {.body = "ok"});
  TemporaryDirectory directory;
  const std::string script = directory.write("script.js", script_for(target.base_url()));
  const Finished finished = run_vexa({"run", "-q", "--no-usage-report", "--out", "influxdb=" + influxdb.url() + "/e2e",
                                      "--out", "json=out.json", script},
                                     directory.path());
  ASSERT_EQ(finished.exit_status, 0) << finished.stderr_text;
  const auto json = json_count_and_sum(directory.path() / "out.json");
  for (const std::string metric : {"http_reqs", "iterations", "orders"}) {
    ASSERT_TRUE(json.contains(metric)) << metric;
    EXPECT_EQ(influxdb.query_number("e2e", "SELECT count(value) FROM " + metric), json.at(metric).first) << metric;
    EXPECT_EQ(influxdb.query_number("e2e", "SELECT sum(value) FROM " + metric), json.at(metric).second) << metric;
  }
  EXPECT_EQ(json.at("http_reqs").first, 30);
  EXPECT_EQ(json.at("orders").second, 60);
}

// Nothing listening, or a server answering 500: the run ends with its normal exit code and the
// failure is logged once, not once per push.
TEST(InfluxdbEndToEnd, FailingServerDoesNotFailTheRun) {
  test_support::HttpFixtureServer target;
  target.respond("/hit", {.body = "ok"});
  test_support::HttpFixtureServer failing;
  failing.respond("/write", {.status = 500, .reason = "Internal Server Error", .body = R"({"error":"broken"})"});
  const std::string absent = "http://127.0.0.1:" + std::to_string(free_port());
  TemporaryDirectory directory;
  const std::string script = directory.write("script.js",
                                             "import http from 'vexa/http';\nimport { sleep } from 'vexa';\n"
                                             "export const options = { vus: 1, iterations: 6 };\n"
                                             "export default function () { http.get('" +
                                                 target.base_url() + "/hit'); sleep(0.1); }\n");
  for (const std::string& address : {absent, failing.base_url()}) {
    const Finished finished =
        run_vexa({"run", "--no-usage-report", "--out", "influxdb=" + address + "/db?pushInterval=100ms", script},
                 directory.path());
    EXPECT_EQ(finished.exit_status, 0) << finished.stderr_text;
    std::size_t logged = 0;
    for (std::size_t at = finished.stderr_text.find("Couldn't write stats"); at != std::string::npos;
         at = finished.stderr_text.find("Couldn't write stats", at + 1)) {
      ++logged;
    }
    EXPECT_EQ(logged, 1u) << address << "\n" << finished.stderr_text;
  }
}

}  // namespace
}  // namespace vexa::e2e

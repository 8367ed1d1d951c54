// The binary sending remote writes to a real Prometheus server that the test starts, beside the
// JSON output of the same run.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/e2e_support.h"
#include "support/http_fixture_server.h"
#include "support/prometheus_server.h"

namespace vexa::e2e {
namespace {

// Sum of each metric's point values in a JSON output, and each trend's count.
std::map<std::string, double> json_sums(const std::filesystem::path& path) {
  // Holds two entries for each metric, the sum under its name and the number of points under its
  // name with ".count". Thirty points of 2 for orders give orders = 60 and orders.count = 30.
  std::map<std::string, double> sums;
  std::ifstream lines(path);
  for (std::string line; std::getline(lines, line);) {
    // With false as the last argument a line that is not JSON gives a discarded value instead of
    // an exception, so it has to be tested before any field is read.
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || record["type"] != "Point") continue;
    sums[record["metric"].get<std::string>()] += record["data"]["value"].get<double>();
    sums[record["metric"].get<std::string>() + ".count"] += 1;
  }
  return sums;
}

// Counters' totals and a trend's count in Prometheus equal the JSON output's.
TEST(PrometheusEndToEnd, ServerHoldsWhatTheJsonOutputWrote) {
  if (!test_support::PrometheusServer::available()) GTEST_SKIP() << "prometheus is not installed: run scripts/setup";
  test_support::PrometheusServer prometheus;
  test_support::HttpFixtureServer target;
  target.respond("/hit", {.body = "ok"});
  TemporaryDirectory directory;
  const std::string script = directory.write("script.js",
                                             "import http from 'vexa/http';\nimport { Counter } from 'vexa/metrics';\n"
                                             "const orders = new Counter('orders');\n"
                                             "export const options = { vus: 3, iterations: 30 };\n"
                                             "export default function () { http.get('" +
                                                 target.base_url() + "/hit'); orders.add(2); }\n");
  // The server address goes in through the environment. The "count" in the trend statistics is
  // what provides the vexa_http_req_duration_count series queried below.
  const Finished finished = run_vexa(
      {"run", "-q", "--no-usage-report", "--out", "experimental-prometheus-rw", "--out", "json=out.json", script},
      directory.path(),
      {{"VEXA_PROMETHEUS_RW_SERVER_URL", prometheus.write_url()}, {"VEXA_PROMETHEUS_RW_TREND_STATS", "count,max"}});
  ASSERT_EQ(finished.exit_status, 0) << finished.stderr_text;
  const auto json = json_sums(directory.path() / "out.json");
  // Taken after the run has ended and shared by the queries, so they all look at the same instant.
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // sum() adds up the series that differ only in their labels, to match the JSON total, which
  // ignores tags.
  EXPECT_EQ(prometheus.query_value("sum(vexa_http_reqs_total)", now), json.at("http_reqs"));
  EXPECT_EQ(prometheus.query_value("sum(vexa_iterations_total)", now), json.at("iterations"));
  // 30 iterations, shared by the 3 VUs, each add 2.
  EXPECT_EQ(prometheus.query_value("sum(vexa_orders_total)", now), 60);
  EXPECT_EQ(prometheus.query_value("sum(vexa_http_req_duration_count)", now), json.at("http_req_duration.count"));
  // A fixed number besides the comparison, as both outputs could otherwise agree while missing the
  // same requests.
  EXPECT_EQ(json.at("http_reqs"), 30);
}

}  // namespace
}  // namespace vexa::e2e

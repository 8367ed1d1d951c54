/*
 * Checks how the Prometheus remote-write settings are merged from defaults, JSON and environment
 * variables, and how trend statistic names turn into series suffixes. Bad input in either step
 * must come back as an error with a precise text.
 */
#include "output/prometheus/prometheus_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "output/prometheus/prometheus_series.h"

namespace vexa::output {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;

// Defaults, then the collectors entry, then the environment; headers add up across layers.
TEST(PrometheusConfigTest, ConsolidatesLayersInOrder) {
  auto defaults = consolidate_prometheus_config(std::nullopt, {});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->server_url.value(), "http://localhost:9090/api/v1/write");
  EXPECT_EQ(defaults->push_interval.value(), 5s);
  EXPECT_THAT(defaults->trend_stats, ElementsAre("p(99)"));

  const nlohmann::json collectors = {{"url", "http://json/api/v1/write"},
                                     {"headers", {{"x-json", "1"}}},
                                     {"trendStats", {"min", "max"}},
                                     {"pushInterval", "2s"},
                                     {"staleMarkers", true}};
  // The environment sets the URL and the statistics again but not the push interval or stale
  // markers, so those two must survive from the JSON. A single header can be given with its name
  // as the end of the variable name, or several as a comma-separated list.
  const std::map<std::string, std::string> environment = {{"VEXA_PROMETHEUS_RW_SERVER_URL", "http://env/api/v1/write"},
                                                          {"VEXA_PROMETHEUS_RW_HEADERS_X-Env", "2"},
                                                          {"VEXA_PROMETHEUS_RW_HTTP_HEADERS", "x-list:3, x-other:4"},
                                                          {"VEXA_PROMETHEUS_RW_TREND_STATS", "p(95),count"},
                                                          {"VEXA_PROMETHEUS_RW_INSECURE_SKIP_TLS_VERIFY", "true"}};
  auto merged = consolidate_prometheus_config(collectors, environment);
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(merged->server_url.value(), "http://env/api/v1/write");
  // Names keep their spelling at this stage, and "X-Env" comes first because capitals sort before
  // small letters. The blank after the comma in the list is dropped.
  EXPECT_THAT(merged->headers,
              ElementsAre(Pair("X-Env", "2"), Pair("x-json", "1"), Pair("x-list", "3"), Pair("x-other", "4")));
  EXPECT_THAT(merged->trend_stats, ElementsAre("p(95)", "count"));
  EXPECT_EQ(merged->push_interval.value(), 2s);
  EXPECT_TRUE(merged->stale_markers.value());
  EXPECT_TRUE(merged->insecure_skip_tls_verify.value());

  // The first entry is well formed, but one entry without a colon fails the whole configuration.
  auto bad_header = consolidate_prometheus_config(std::nullopt, {{"VEXA_PROMETHEUS_RW_HTTP_HEADERS", "x-a:1,x-b"}});
  ASSERT_FALSE(bad_header);
  EXPECT_EQ(bad_header.error().message(),
            "parse environment variables options failed: the provided header (x-b) does not respect the expected "
            "format <header key>:<value>");
  auto bad_json = consolidate_prometheus_config(nlohmann::json{{"staleMarkers", "often"}}, {});
  ASSERT_FALSE(bad_json);
  EXPECT_THAT(bad_json.error().message(), ::testing::StartsWith("parse JSON options failed: "));
  // Each part between dashes gets a capital first letter and small letters after it.
  EXPECT_EQ(canonical_header_name("x-scope-ORGID"), "X-Scope-Orgid");
}

// Statistic names become series suffixes; a bad name fails with the resolver's message.
TEST(PrometheusConfigTest, TrendStatSuffixes) {
  auto stats = make_prom_trend_stats({"p(95)", "p(99.9)", "avg", "sum"});
  ASSERT_TRUE(stats);
  std::vector<std::string> suffixes;
  for (const auto& [suffix, resolver] : *stats) suffixes.push_back(suffix);
  // Brackets and the decimal point are dropped, so "p(99.9)" gives "p999". The order is that of
  // the request.
  EXPECT_THAT(suffixes, ElementsAre("p95", "p999", "avg", "sum"));
  auto bad = make_prom_trend_stats({"p(101)"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid percentile trend stat value 'p(101)', provide a number between 0 and 100");
}

}  // namespace
}  // namespace vexa::output

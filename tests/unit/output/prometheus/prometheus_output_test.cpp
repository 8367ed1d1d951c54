/*
 * Runs the remote-write output from construction to stop, partly against a real Prometheus server
 * and partly against a scripted HTTP endpoint. Samples are added in batches, a manual tick stands
 * for the push interval, and stop() sends what is still waiting. The real server proves that the
 * stored values can be queried, while the endpoint exposes request headers and lets a test provoke
 * failures. Settings read from the environment have to be in the fixture's parameters before the
 * output is created.
 */
#include "output/prometheus/prometheus_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "base/manual_ticks.h"
#include "metrics/registry.h"
#include "metrics/sample_queue.h"
#include "support/http_fixture_server.h"
#include "support/prometheus_server.h"
#include "unit/output/output_test_support.h"

namespace vexa::output {
namespace {

using namespace std::chrono_literals;
using test_support::Match;
using test_support::PrometheusServer;

// Member order matters: the metrics and tags are created from the registry, so it has to be
// declared before them.
struct PrometheusOutputFixture : ::testing::Test {
  testing::ParamsFixture fixture;
  metrics::Registry registry;
  metrics::Metric* http_reqs = registry.must_new_metric("http_reqs", metrics::MetricType::counter);
  metrics::Metric* duration =
      registry.must_new_metric("http_req_duration", metrics::MetricType::trend, metrics::ValueType::time);
  metrics::Metric* checks = registry.must_new_metric("checks", metrics::MetricType::rate);
  metrics::Metric* vus = registry.must_new_metric("vus", metrics::MetricType::gauge);
  metrics::TagSet tags = registry.root_tag_set().with("method", "GET").with("status", "200");
  base::ManualTicks ticks;
  // Samples a little in the past, so that the server's lookback window finds them right away.
  metrics::SampleTime start = std::chrono::system_clock::now() - 10s;

  // Flushes happen when the test calls ticks.tick(), not on a real timer. The check here is
  // non-fatal because a function that returns a value cannot use the fatal macros, so callers must
  // test the pointer for null.
  std::shared_ptr<PrometheusOutput> make(nlohmann::json collectors) {
    fixture.params.json_config = std::move(collectors);
    fixture.params.make_ticker = ticks.factory();
    auto output = PrometheusOutput::create(fixture.params);
    EXPECT_TRUE(output) << output.error().message();
    return output ? *output : nullptr;
  }

  // 100 requests, durations 10, 20 ... 200 ms, 3 of 4 checks passing, and a gauge ending at 7.
  SampleBatch run_samples() {
    SampleBatch batch;
    for (int index = 0; index < 100; ++index) {
      batch.push_back(testing::one_sample(http_reqs, tags, 1, start + index * 1ms));
    }
    // The values are milliseconds and add up to 10 * (1 + 2 + ... + 20) = 2100, which is the 2.1
    // seconds expected from the histogram sum.
    for (int index = 1; index <= 20; ++index) {
      batch.push_back(testing::one_sample(duration, tags, index * 10.0, start + index * 1ms));
    }
    for (int index = 0; index < 4; ++index) {
      batch.push_back(testing::one_sample(checks, tags, index < 3 ? 1 : 0, start + index * 1ms));
    }
    batch.push_back(testing::one_sample(vus, registry.root_tag_set(), 3, start));
    // Later than the first gauge value by 5 ms, so the last value, 7, is the one to be stored.
    batch.push_back(testing::one_sample(vus, registry.root_tag_set(), 7, start + 5ms));
    return batch;
  }

  // Prometheus takes query times as Unix seconds, with fractions allowed.
  double seconds(metrics::SampleTime time) const {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
  }
};

// Against Prometheus itself: each metric type under its name, trend statistics in seconds,
// values read back with PromQL.
TEST_F(PrometheusOutputFixture, ServerStoresEveryMetricType) {
  if (!PrometheusServer::available()) GTEST_SKIP() << "prometheus is not installed: run scripts/setup";
  PrometheusServer server;
  auto output = make({{"url", server.write_url()}, {"trendStats", {"count", "min", "max", "p(99.9)"}}});
  ASSERT_TRUE(output);
  EXPECT_EQ(output->description(), "Prometheus remote write (" + server.write_url() + ")");
  ASSERT_TRUE(output->start());
  const SampleBatch batch = run_samples();
  // The first 50 entries are all request counts, so the counter is split over two flushes while
  // the other metrics arrive in the second. Reading 100 at the end shows that the counter goes on
  // from its earlier total. No tick follows the second part, so stop() itself has to send it.
  output->add_metric_samples(SampleBatch(batch.begin(), batch.begin() + 50));
  ticks.tick();
  output->add_metric_samples(SampleBatch(batch.begin() + 50, batch.end()));
  ASSERT_TRUE(output->stop());

  // The last sample lies 99 ms after the start, so one second later covers them all and is still
  // in the past.
  const double at = seconds(start) + 1;
  EXPECT_EQ(server.query_value(R"(vexa_http_reqs_total{method="GET",status="200"})", at), 100);
  EXPECT_EQ(server.query_value("vexa_http_req_duration_count", at), 20);
  // The trend is a time metric recorded in milliseconds: 10 ms is stored as 0.01 and 200 ms as
  // 0.2.
  EXPECT_DOUBLE_EQ(server.query_value("vexa_http_req_duration_min", at), 0.01);
  EXPECT_DOUBLE_EQ(server.query_value("vexa_http_req_duration_max", at), 0.2);
  // A tolerance is used because the percentile need not be exact.
  EXPECT_NEAR(server.query_value("vexa_http_req_duration_p999", at), 0.2, 0.001);
  EXPECT_EQ(server.query_value("vexa_checks_rate", at), 0.75);
  EXPECT_EQ(server.query_value("vexa_vus", at), 7);
  EXPECT_EQ(fixture.logger->count(base::LogLevel::error, Match::prefix, ""), 0u);
}

// Trends as native histograms: the server reads their count and sum; stale markers end every
// series at the end of the run.
TEST_F(PrometheusOutputFixture, NativeHistogramsAndStaleMarkers) {
  if (!PrometheusServer::available()) GTEST_SKIP() << "prometheus is not installed: run scripts/setup";
  PrometheusServer server;
  start = std::chrono::system_clock::now() - 2s;
  auto output = make({{"url", server.write_url()}, {"trendAsNativeHistogram", true}, {"staleMarkers", true}});
  ASSERT_TRUE(output);
  ASSERT_TRUE(output->start());
  output->add_metric_samples(run_samples());
  // The values have to be queried between this tick and stop(), since stop() marks the series as
  // ended.
  ticks.tick();
  const double at = seconds(start) + 0.5;
  // These PromQL functions work on native histograms, so a result also shows that the server
  // stored the trend as one.
  EXPECT_EQ(server.query_value("histogram_count(vexa_http_req_duration_seconds)", at), 20);
  EXPECT_NEAR(server.query_value("histogram_sum(vexa_http_req_duration_seconds)", at), 2.1, 1e-9);
  EXPECT_EQ(server.query_value("vexa_http_reqs_total", at), 100);
  ASSERT_TRUE(output->stop());
  EXPECT_TRUE(fixture.logger->has(base::LogLevel::debug, Match::whole, "Marking time series as stale"));
  // By default Prometheus goes on returning a series for minutes after its last sample. An empty
  // answer this soon after the end therefore comes from the stale markers.
  const double after = seconds(std::chrono::system_clock::now()) + 1;
  EXPECT_TRUE(server.query("vexa_http_reqs_total", after).empty());
  EXPECT_TRUE(server.query("vexa_vus", after).empty());
}

// The request's headers and authentication; a 500 is logged once, later flushes still send.
TEST_F(PrometheusOutputFixture, HeadersAndFailures) {
  test_support::HttpFixtureServer endpoint;
  // The body ends in a line break, which the logged error below no longer has.
  endpoint.respond("/api/v1/write", {.status = 500, .reason = "Internal Server Error", .body = "out of disk\n"});
  fixture.params.environment = {{"VEXA_PROMETHEUS_RW_BEARER_TOKEN", "t0ken"},
                                {"VEXA_PROMETHEUS_RW_HEADERS_x-scope-orgid", "tenant"}};
  auto output = make({{"url", endpoint.base_url() + "/api/v1/write"}});
  ASSERT_TRUE(output);
  ASSERT_TRUE(output->start());
  // Each round adds a sample one second newer, because a series without a newer sample is not sent
  // again. That gives one request per tick, and stop() finds nothing left for a fourth.
  for (int flush = 0; flush < 3; ++flush) {
    output->add_metric_samples({testing::one_sample(http_reqs, tags, 1, start + flush * 1s)});
    ticks.tick();
  }
  ASSERT_TRUE(output->stop());
  const auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The last request is the one inspected, so its headers are shown to be complete even after two
  // failed sends.
  const auto& request = requests.back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Content-Encoding"), "snappy");
  EXPECT_EQ(request.header("Content-Type"), "application/x-protobuf");
  EXPECT_EQ(request.header("X-Prometheus-Remote-Write-Version"), "0.1.0");
  EXPECT_EQ(request.header("User-Agent"), "vexa-prometheus-rw-output");
  EXPECT_EQ(request.header("Authorization"), "Bearer t0ken");
  EXPECT_EQ(request.header("X-Scope-Orgid"), "tenant");
  // Three sends failed but only the first is logged as an error. The total appears in a single
  // warning.
  const auto errors = fixture.logger->lines(base::LogLevel::error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "Failed to send the time series data to the endpoint");
  EXPECT_EQ(errors[0].field("error"),
            "got status code: 500 instead expected a 2xx successful status code: out of disk");
  EXPECT_EQ(fixture.logger->count(base::LogLevel::warning, Match::part, "3 sends failed in all"), 1u);
  // The bearer token must not show up in the message or the error field of any line, whatever its
  // level.
  for (const auto& line : fixture.logger->lines()) {
    EXPECT_THAT(line.message, ::testing::Not(::testing::HasSubstr("t0ken")));
    EXPECT_THAT(line.field("error"), ::testing::Not(::testing::HasSubstr("t0ken")));
  }
}

// All three SigV4 settings sign every request for the "aps" service.
TEST_F(PrometheusOutputFixture, SignsWithSigV4) {
  test_support::HttpFixtureServer endpoint;
  endpoint.respond("/api/v1/write", {.status = 200});
  fixture.params.environment = {{"VEXA_PROMETHEUS_RW_SIGV4_REGION", "eu-west-1"},
                                {"VEXA_PROMETHEUS_RW_SIGV4_ACCESS_KEY", "AKID"},
                                {"VEXA_PROMETHEUS_RW_SIGV4_SECRET_KEY", "secret"}};
  auto output = make({{"url", endpoint.base_url() + "/api/v1/write"}});
  ASSERT_TRUE(output);
  ASSERT_TRUE(output->start());
  output->add_metric_samples({testing::one_sample(http_reqs, tags, 1, start)});
  // There was no tick, so the single request expected below is sent by stop().
  ASSERT_TRUE(output->stop());
  const auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The signature depends on the current time, so only its form can be checked: an eight-digit
  // date and 64 hex digits, the length of a SHA-256 value. Only the host and date headers are part
  // of the signature.
  EXPECT_THAT(requests[0].header("Authorization"),
              ::testing::MatchesRegex("AWS4-HMAC-SHA256 Credential=AKID/[0-9]{8}/eu-west-1/aps/aws4_request, "
                                      "SignedHeaders=host;x-amz-date, Signature=[0-9a-f]{64}"));
  EXPECT_FALSE(requests[0].header("X-Amz-Date").empty());
}

// Settings that cannot work fail at construction.
TEST_F(PrometheusOutputFixture, RefusesPartialSigV4AndBadStats) {
  // Two of the three settings are given and the secret key is missing. create() is called directly
  // because make() would record the expected error as a test failure.
  fixture.params.environment = {{"VEXA_PROMETHEUS_RW_SIGV4_REGION", "eu-west-1"},
                                {"VEXA_PROMETHEUS_RW_SIGV4_ACCESS_KEY", "key"}};
  auto partial = PrometheusOutput::create(fixture.params);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().message(),
            "sigv4 seems to be partially configured. All of VEXA_PROMETHEUS_RW_SIGV4_REGION, "
            "VEXA_PROMETHEUS_RW_SIGV4_ACCESS_KEY, VEXA_PROMETHEUS_RW_SIGV4_SECRET_KEY must all be set. Unset all to "
            "bypass sigv4");
  // Assigning a new map also removes the partial SigV4 settings, which would otherwise still be
  // present. "p(95)" is valid, so the error must name "mode" alone.
  fixture.params.environment = {{"VEXA_PROMETHEUS_RW_TREND_STATS", "p(95),mode"}};
  auto bad_stats = PrometheusOutput::create(fixture.params);
  ASSERT_FALSE(bad_stats);
  EXPECT_EQ(bad_stats.error().message(), "invalid trend stat 'mode', unknown format");
}

}  // namespace
}  // namespace vexa::output

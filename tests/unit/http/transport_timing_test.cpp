#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "http/hop_measurement.h"
#include "support/http_fixture_server.h"
#include "support/https_test_server.h"
#include "transport_harness.h"

namespace vexa::http {
namespace {

using test_support::FixtureResponse;
using test_support::HttpFixtureServer;
using testing::TransportHarness;

// The phases follow from the trace: duration is sending + waiting + receiving, and a trace without
// a first byte waits until the measuring moment.
TEST(HopMeasurement, PhasesComeFromTheTrace) {
  const std::int64_t ms = 1'000'000;
  HopTrace trace{.get_connection = 100 * ms,
                 .connect_start = 101 * ms,
                 .connect_done = 103 * ms,
                 .tls_handshake_start = 103 * ms,
                 .tls_handshake_done = 110 * ms,
                 .got_connection = 110 * ms,
                 .wrote_request = 111 * ms,
                 .first_response_byte = 150 * ms};
  ResponseTimings timings = measure_hop(trace, 160 * ms);
  EXPECT_DOUBLE_EQ(timings.blocked, 10);
  EXPECT_DOUBLE_EQ(timings.connecting, 2);
  EXPECT_DOUBLE_EQ(timings.tls_handshaking, 7);
  EXPECT_DOUBLE_EQ(timings.sending, 1);
  EXPECT_DOUBLE_EQ(timings.waiting, 39);
  EXPECT_DOUBLE_EQ(timings.receiving, 10);
  EXPECT_DOUBLE_EQ(timings.duration, 50);

  trace.first_response_byte = 0;
  timings = measure_hop(trace, 200 * ms);
  EXPECT_DOUBLE_EQ(timings.waiting, 89);
  EXPECT_DOUBLE_EQ(timings.receiving, 0);
  EXPECT_DOUBLE_EQ(timings.duration, 90);
}

// A 100 ms server delay shows in waiting, and the duration is the sum of its three phases.
TEST(HttpTransportTimings, ServerDelayShowsInWaiting) {
  HttpFixtureServer server;
  server.respond("/slow", FixtureResponse{.body = "done", .delay = std::chrono::milliseconds(100)});
  TransportHarness harness;
  HttpResult result = harness.run(harness.request(server.base_url() + "/slow"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "done");
  const ResponseTimings& timings = result->timings;
  EXPECT_GE(timings.waiting, 95);
  EXPECT_NEAR(timings.duration, timings.sending + timings.waiting + timings.receiving, 1e-9);
  EXPECT_GT(timings.connecting, 0);
  EXPECT_EQ(timings.tls_handshaking, 0);
  EXPECT_EQ(result->proto, "HTTP/1.1");
  EXPECT_EQ(result->remote_ip, "127.0.0.1");
  EXPECT_EQ(result->remote_port, server.port());
}

// The bytes a request moved on the wire are counted from the socket for the VU's data samples.
TEST(HttpTransportSamples, WireBytesAreCounted) {
  HttpFixtureServer server;
  server.respond("/big", FixtureResponse{.body = std::string(5000, 'b')});
  std::atomic<std::uint64_t> read{0};
  std::atomic<std::uint64_t> written{0};
  TransportOptions options;
  options.dialer = std::make_shared<net::Dialer>(
      net::DialerSettings{.resolver = std::make_shared<net::Resolver>(net::ResolverSettings{}),
                          .bytes_read = &read,
                          .bytes_written = &written});
  TransportHarness harness(options);
  HttpResult result = harness.run(harness.request(server.base_url() + "/big"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, 200);
  EXPECT_GT(read.load(), 5000U);
  EXPECT_GT(written.load(), 30U);
}

// Each hop pushes http_reqs and the seven phases with the request's tags, and the default rule
// marks a 404 as failed with error code 1404 but no error text.
TEST(HttpTransportSamples, HopSamplesCarryTags) {
  HttpFixtureServer server;
  server.respond("/missing-here", FixtureResponse{.status = 404, .reason = "Not Found", .body = "no"});
  TransportHarness harness;
  HttpResult result = harness.run(harness.request(server.base_url() + "/missing-here"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, 404);
  EXPECT_EQ(result->error_code, 1404u);
  EXPECT_EQ(result->error, "");
  EXPECT_EQ(result->status_text, "404 Not Found");

  const std::vector<std::string> expected_metrics = {
      "http_reqs",        "http_req_duration", "http_req_blocked",   "http_req_connecting", "http_req_tls_handshaking",
      "http_req_sending", "http_req_waiting",  "http_req_receiving", "http_req_failed"};
  const auto samples = harness.samples();
  ASSERT_EQ(samples.size(), expected_metrics.size());
  for (std::size_t index = 0; index < samples.size(); ++index)
    EXPECT_EQ(samples[index].metric, expected_metrics[index]);
  EXPECT_EQ(samples.back().value, 1);
  const auto& tags = samples.front().tags;
  EXPECT_EQ(tags.at("status"), "404");
  EXPECT_EQ(tags.at("error_code"), "1404");
  EXPECT_EQ(tags.at("method"), "GET");
  EXPECT_EQ(tags.at("url"), server.base_url() + "/missing-here");
  EXPECT_EQ(tags.at("name"), server.base_url() + "/missing-here");
  EXPECT_EQ(tags.at("expected_response"), "false");
  EXPECT_EQ(tags.at("proto"), "HTTP/1.1");
}

// Without an expected-status rule there is no http_req_failed sample and no expected_response tag;
// a template name is the name tag and the url tag.
TEST(HttpTransportSamples, NoRuleNoFailedSampleAndTemplateName) {
  HttpFixtureServer server;
  server.respond("/item/7", FixtureResponse{.body = "seven"});
  TransportHarness harness;
  HttpRequest request = harness.request(server.base_url() + "/item/7");
  request.url.name = server.base_url() + "/item/${}";
  request.expected_statuses.reset();
  ASSERT_TRUE(harness.run(std::move(request)).has_value());
  EXPECT_TRUE(harness.samples_of("http_req_failed").empty());
  const auto reqs = harness.samples_of("http_reqs");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].tags.at("name"), server.base_url() + "/item/${}");
  EXPECT_EQ(reqs[0].tags.at("url"), server.base_url() + "/item/${}");
  EXPECT_EQ(reqs[0].tags.count("expected_response"), 0u);
}

// Several requests started at once on one io_context run concurrently: ten 200 ms answers take far
// less than two seconds together.
TEST(HttpTransportConcurrency, RequestsStartedTogetherOverlap) {
  HttpFixtureServer server;
  server.respond("/wait", FixtureResponse{.body = "ok", .delay = std::chrono::milliseconds(200)});
  TransportHarness harness;
  std::size_t done = 0;
  std::size_t succeeded = 0;
  const auto started = std::chrono::steady_clock::now();
  for (int index = 0; index < 10; ++index) {
    harness.transport->start(harness.request(server.base_url() + "/wait"), [&](HttpResult result) {
      ++done;
      if (result && result->status == 200) ++succeeded;
    });
  }
  harness.run_until([&] { return done == 10; });
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(succeeded, 10u);
  EXPECT_LT(elapsed, std::chrono::seconds(1));
}

// A batch keeps the request order in its results and stays within its limits.
TEST(HttpTransportConcurrency, BatchReturnsResultsInOrder) {
  HttpFixtureServer server;
  server.handle("/echo",
                [](const test_support::FixtureRequest& request) { return FixtureResponse{.body = request.target}; });
  TransportHarness harness;
  std::vector<HttpRequest> requests;
  for (int index = 0; index < 5; ++index)
    requests.push_back(harness.request(server.base_url() + "/echo?n=" + std::to_string(index)));
  std::optional<std::vector<HttpResult>> results;
  harness.transport->start_batch(std::move(requests), BatchLimits{.parallel = 2, .per_host = 1},
                                 [&](std::vector<HttpResult> all) { results = std::move(all); });
  harness.run_until([&] { return results.has_value(); });
  ASSERT_EQ(results->size(), 5u);
  for (int index = 0; index < 5; ++index) {
    ASSERT_TRUE((*results)[index].has_value());
    EXPECT_EQ((*results)[index]->body, "/echo?n=" + std::to_string(index));
  }
}

// A fresh TLS connection shows a handshake; the next request reuses it and shows none, nor any
// connecting time.
TEST(HttpTransportTimings, TlsHandshakeOnlyOnFreshConnection) {
  test_support::HttpsTestServer server;
  server.set_route("/hello", test_support::HttpsRoute{.body = "hi"});
  TransportOptions options;
  options.certificate_authorities_pem = server.ca_pem();
  TransportHarness harness(options);
  HttpResult first = harness.run(harness.request(server.base_url() + "/hello"));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->status, 200);
  EXPECT_GT(first->timings.tls_handshaking, 0);
  EXPECT_FALSE(first->tls_version.empty());
  EXPECT_FALSE(first->tls_cipher_suite.empty());
  HttpResult second = harness.run(harness.request(server.base_url() + "/hello"));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->timings.tls_handshaking, 0);
  EXPECT_EQ(second->timings.connecting, 0);
  const auto reqs = harness.samples_of("http_reqs");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].tags.at("tls_version"), first->tls_version);
}

}  // namespace
}  // namespace vexa::http

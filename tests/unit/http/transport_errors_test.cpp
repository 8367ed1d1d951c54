#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "http/body_compression.h"
#include "http/error_classification.h"
#include "support/http_fixture_server.h"
#include "support/https_test_server.h"
#include "transport_harness.h"

namespace vexa::http {
namespace {

using test_support::FixtureCut;
using test_support::FixtureResponse;
using test_support::HttpFixtureServer;
using testing::TransportHarness;

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Curl's failures map onto the codes and messages scripts see.
TEST(TransferFailureClassification, CodesAndMessages) {
  // HTTP/2 errors have no names of their own: their group's number plus one plus the HTTP/2 code.
  using Code = net::NetworkErrorCode;
  struct Case {
    TransferFailure failure;
    Code code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{.code = CURLE_COULDNT_CONNECT, .os_errno = ECONNREFUSED}, Code::tcp_dial_refused, "dial: connection refused"},
      {{.code = CURLE_COULDNT_CONNECT, .os_errno = EHOSTUNREACH},
       Code::tcp_dial_unknown_errno,
       "dial: unknown errno 113 error with msg `No route to host`"},
      {{.code = CURLE_OPERATION_TIMEDOUT, .connected = false}, Code::tcp_dial_timeout, "dial: i/o timeout"},
      {{.code = CURLE_OPERATION_TIMEDOUT, .connected = true}, Code::request_timeout, "request timeout"},
      {{.code = CURLE_RECV_ERROR, .os_errno = ECONNRESET}, Code::tcp_reset, "read: connection reset by peer"},
      {{.code = CURLE_SEND_ERROR, .os_errno = EPIPE}, Code::tcp_broken_pipe, "write: broken pipe"},
      {{.code = CURLE_RECV_ERROR, .os_errno = EIO},
       Code::tcp_unknown_errno,
       "read: unknown errno `5` on linux with message `Input/output error`"},
      {{.code = CURLE_PEER_FAILED_VERIFICATION, .certificate_verify_result = 18},
       Code::tls_unknown_authority,
       "x509: unknown authority"},
      {{.code = CURLE_PEER_FAILED_VERIFICATION, .certificate_verify_result = 0},
       Code::tls_hostname_mismatch,
       "x509: certificate doesn't match hostname"},
      {{.code = CURLE_SSL_CONNECT_ERROR, .text = "error:0A00010B:SSL routines::wrong version number"},
       Code::tls_header,
       "error:0A00010B:SSL routines::wrong version number"},
      {{.code = CURLE_BAD_CONTENT_ENCODING, .text = "Error while processing content unencoding: invalid code"},
       Code::decompression,
       "error decompressing response body (Error while processing content unencoding: invalid code)"},
      {{.code = CURLE_HTTP2_STREAM, .text = "HTTP/2 stream 1 was not closed cleanly: PROTOCOL_ERROR (err 1)"},
       Code{1632},
       "http2: stream error with http2 ErrCode PROTOCOL_ERROR"},
      {{.code = CURLE_GOT_NOTHING, .text = "Empty reply from server"}, Code::general, "Empty reply from server"},
      // After a GOAWAY: the connection closing under the stream is the GOAWAY's error; a stream
      // reset or a connection reset keeps its own.
      {{.code = CURLE_PARTIAL_FILE, .http2_goaway_code = 7},
       Code{1618},
       "http2: received GoAway with http2 ErrCode REFUSED_STREAM"},
      {{.code = CURLE_HTTP2_STREAM,
        .text = "HTTP/2 stream 1 was not closed cleanly before end of the underlying stream",
        .http2_goaway_code = 13},
       Code{1624},
       "http2: received GoAway with http2 ErrCode HTTP_1_1_REQUIRED"},
      {{.code = CURLE_HTTP2_STREAM,
        .text = "HTTP/2 stream 3 was not closed cleanly: CANCEL (err 8)",
        .http2_goaway_code = 0},
       Code{1639},
       "http2: stream error with http2 ErrCode CANCEL"},
      {{.code = CURLE_RECV_ERROR, .os_errno = ECONNRESET, .http2_goaway_code = 2},
       Code::tcp_reset,
       "read: connection reset by peer"},
  };
  for (const Case& test : cases) {
    const net::NetworkError error = classify_transfer_failure(test.failure);
    EXPECT_EQ(error.code, test.code) << test.message;
    EXPECT_EQ(error.message, test.message);
  }
}

// A refused connection fails with status 0, code 1212 and the status tag "0"; the test goes on.
TEST(HttpTransportErrors, RefusedConnection) {
  TransportHarness harness;
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  HttpResult result = harness.run(harness.request(url));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, 0);
  EXPECT_EQ(result->error_code, 1212u);
  EXPECT_EQ(result->error, "dial: connection refused");
  EXPECT_TRUE(harness.logger.has(test_support::Match::prefix, "Request Failed"));
  const auto reqs = harness.samples_of("http_reqs");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].tags.at("status"), "0");
  EXPECT_EQ(reqs[0].tags.at("error_code"), "1212");
  EXPECT_EQ(reqs[0].tags.at("error"), "dial: connection refused");
}

// With throw set the failure comes back as the error itself.
TEST(HttpTransportErrors, ThrowReturnsTheError) {
  TransportHarness harness;
  HttpRequest request = harness.request("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
  request.throw_on_failure = true;
  HttpResult result = harness.run(std::move(request));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, net::NetworkErrorCode::tcp_dial_refused);
}

// A name the resolver does not know gives 1101 "lookup: no such host".
TEST(HttpTransportErrors, UnknownHost) {
  TransportOptions options;
  auto resolver = std::make_shared<net::Resolver>(net::ResolverSettings{}, [](std::string_view) -> net::LookupResult {
    return std::unexpected(net::LookupFailure{.no_such_host = true, .reason = "Name or service not known"});
  });
  options.dialer = std::make_shared<net::Dialer>(net::DialerSettings{.resolver = resolver});
  TransportHarness harness(options);
  HttpResult result = harness.run(harness.request("http://nowhere.test/"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error_code, 1101u);
  EXPECT_EQ(result->error, "lookup: no such host");
}

// A connection reset in the middle of the body gives 1220, with no status and no headers.
TEST(HttpTransportErrors, ResetMidBody) {
  HttpFixtureServer server;
  server.respond(
      "/reset",
      FixtureResponse{.body = std::string(100000, 'x'), .cut_after_body_bytes = 1000, .cut = FixtureCut::reset});
  TransportHarness harness;
  HttpResult result = harness.run(harness.request(server.base_url() + "/reset"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error_code, 1220u);
  EXPECT_EQ(result->error, "read: connection reset by peer");
  EXPECT_EQ(result->status, 0);
  EXPECT_TRUE(result->headers.empty());
}

// A body that stops arriving fails at the request timeout with 1050, keeping what was read.
TEST(HttpTransportErrors, StalledBodyTimesOut) {
  HttpFixtureServer server;
  server.respond("/stall", FixtureResponse{.body = std::string(2000, 'y'), .cut_after_body_bytes = 500});
  TransportHarness harness;
  HttpRequest request = harness.request(server.base_url() + "/stall");
  request.timeout = std::chrono::milliseconds(300);
  HttpResult result = harness.run(std::move(request));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error_code, 1050u);
  EXPECT_EQ(result->error, "request timeout");
  EXPECT_EQ(result->status, 0);
  EXPECT_TRUE(result->headers.empty());
  EXPECT_EQ(result->body, std::string(500, 'y'));
  EXPECT_EQ(harness.samples_of("http_reqs").at(0).tags.at("status"), "0");
}

// Overlapping requests move the loop's next deadline later and then earlier: the short timeout
// still ends its request on time and the long one lets its slow answer arrive.
TEST(HttpTransportErrors, TimeoutsOfOverlappingRequestsEachHold) {
  HttpFixtureServer server;
  server.respond("/slow", FixtureResponse{.body = "late", .delay = std::chrono::milliseconds(1200)});
  server.respond("/stuck", FixtureResponse{.body = "never", .delay = std::chrono::milliseconds(2000)});
  TransportHarness harness;
  HttpRequest patient = harness.request(server.base_url() + "/slow");
  patient.timeout = std::chrono::seconds(10);
  HttpRequest hasty = harness.request(server.base_url() + "/stuck");
  hasty.timeout = std::chrono::milliseconds(200);
  std::optional<HttpResult> patient_result;
  std::optional<HttpResult> hasty_result;
  std::chrono::steady_clock::duration hasty_took{};
  harness.transport->start(std::move(patient), [&](HttpResult done) { patient_result = std::move(done); });
  // The first request is sent and waiting, so the loop's timer is at its 10 s deadline.
  const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  harness.run_until([&] { return std::chrono::steady_clock::now() >= settled; });
  const auto started = std::chrono::steady_clock::now();
  harness.transport->start(std::move(hasty), [&](HttpResult done) {
    hasty_took = std::chrono::steady_clock::now() - started;
    hasty_result = std::move(done);
  });
  harness.run_until([&] { return patient_result.has_value() && hasty_result.has_value(); });
  ASSERT_TRUE(hasty_result->has_value());
  EXPECT_EQ((*hasty_result)->error_code, 1050u);
  EXPECT_LT(hasty_took, std::chrono::milliseconds(700));
  ASSERT_TRUE(patient_result->has_value());
  EXPECT_EQ((*patient_result)->status, 200);
  EXPECT_EQ((*patient_result)->body, "late");
}

// A server certificate nobody vouches for gives 1310; one for another name gives 1311; skipping
// verification accepts both.
TEST(HttpTransportErrors, CertificateVerification) {
  test_support::HttpsTestServer server;
  server.set_route("/", test_support::HttpsRoute{.body = "tls"});
  {
    TransportHarness harness;
    HttpResult result = harness.run(harness.request(server.base_url() + "/"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error_code, 1310u);
    EXPECT_EQ(result->error, "x509: unknown authority");
  }
  const std::string other_name = "https://other.test:" + std::to_string(server.port()) + "/";
  auto hosts = net::Hosts::from_entries({{"other.test", "127.0.0.1"}});
  ASSERT_TRUE(hosts.has_value());
  TransportOptions options;
  options.certificate_authorities_pem = server.ca_pem();
  options.dialer = std::make_shared<net::Dialer>(net::DialerSettings{.hosts = *hosts});
  {
    TransportHarness harness(options);
    HttpResult result = harness.run(harness.request(other_name));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error_code, 1311u);
    EXPECT_EQ(result->error, "x509: certificate doesn't match hostname");
  }
  options.tls_verification = TlsVerification::skip;
  TransportHarness harness(options);
  HttpResult result = harness.run(harness.request(other_name));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "tls");
}

// Response bodies are decoded by their Content-Encoding, last name first, with identity and unknown
// names skipped (a body in an encoding nobody knows arrives as sent, without error); a stream that
// is cut short or corrupt fails with 1701.
TEST(HttpTransportErrors, CompressedBodies) {
  struct Case {
    std::string header;
    std::vector<CompressionType> applied;
    // Bytes kept of the encoded body, and one flipped at this offset (npos: none).
    std::size_t keep = std::string::npos;
    std::size_t flip = std::string::npos;
    // Whether the body arrives decoded (else as sent) or the request fails with 1701.
    bool decoded = true;
    bool fails = false;
  };
  const std::vector<Case> cases = {
      {"gzip, identity", {CompressionType::gzip}},
      {"br", {CompressionType::br}},
      {"zstd", {CompressionType::zstd}},
      {"DEFLATE", {CompressionType::deflate}},
      {"deflate, br, zstd", {CompressionType::deflate, CompressionType::br, CompressionType::zstd}},
      {"x-custom", {}, std::string::npos, std::string::npos, false},
      {"gzip, x-custom", {CompressionType::gzip}},
      {"br, snappy", {CompressionType::br}},
      {"gzip", {CompressionType::gzip}, 40, 20, false, true},
      {"zstd", {CompressionType::zstd}, 30, std::string::npos, false, true},
      {"br", {CompressionType::br}, 50, std::string::npos, false, true},
      {"br", {CompressionType::br}, std::string::npos, 4, false, true},
  };
  std::string text;
  for (int line = 0; line < 300; ++line) text += "line " + std::to_string(line) + " of the response\n";
  HttpFixtureServer server;
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const Case& test = cases[index];
    auto encoded = compress_body(text, test.applied);
    ASSERT_TRUE(encoded.has_value());
    std::string body = encoded->substr(0, test.keep);
    if (test.flip != std::string::npos) body[test.flip] = static_cast<char>(body[test.flip] ^ 0x55);
    server.respond("/" + std::to_string(index),
                   FixtureResponse{.headers = {{"Content-Encoding", test.header}}, .body = body});
  }
  TransportHarness harness;
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const Case& test = cases[index];
    HttpResult result = harness.run(harness.request(server.base_url() + "/" + std::to_string(index)));
    ASSERT_TRUE(result.has_value()) << test.header;
    if (test.fails) {
      EXPECT_EQ(result->error_code, 1701u) << test.header << " cut at " << test.keep;
      EXPECT_TRUE(result->error.starts_with("error decompressing response body (")) << result->error;
      continue;
    }
    EXPECT_EQ(result->error, "") << test.header;
    EXPECT_EQ(result->status, 200) << test.header;
    EXPECT_EQ(result->headers.find("Content-Encoding").value_or(""), test.header);
    if (test.decoded)
      EXPECT_EQ(result->body, text) << test.header;
    else
      EXPECT_EQ(result->body, *compress_body(text, test.applied)) << test.header;
  }
}

}  // namespace
}  // namespace vexa::http

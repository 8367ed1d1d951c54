/*
 * Each test sends the same redirected POST through a transport with one debug mode and then checks
 * what reached the logger. A shared helper sets up the server, the logger and the request, and
 * hands back the captured info lines with the server's port. The tests compare those lines by
 * position: request and response of the first hop, then request and response of the second.
 * Between them they cover the text of the dumps, the fields attached to each line and the silence
 * when the option is off.
 */
#include "http/http_debug_dump.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/http_fixture_server.h"
#include "support/recording_logger.h"
#include "transport_harness.h"

namespace vexa::http {
namespace {

using test_support::FixtureRequest;
using test_support::FixtureResponse;
using test_support::HttpFixtureServer;
using test_support::LoggedLine;
using test_support::RecordingLogger;
using testing::TransportHarness;

struct DebugRun {
  std::vector<LoggedLine> entries;
  // Kept because the server is gone when the helper returns, while the expected Host line still
  // needs its port.
  std::uint16_t port = 0;
};

// One POST with a CR LF body through a redirect, dumped in the given mode.
DebugRun run_with_debug(net::HttpDebugMode mode) {
  HttpFixtureServer server;
  // A 307 makes the client repeat the method and the body, so the second hop is a POST as well.
  server.respond("/start",
                 FixtureResponse{.status = 307, .reason = "Temporary Redirect", .headers = {{"Location", "/end"}}});
  server.respond("/end", FixtureResponse{.headers = {{"X-Answer", "yes"}}, .body = "first\r\nsecond"});
  // Declared before the harness, so it is destroyed after it and the raw pointer in the options
  // stays valid for the transport's whole life.
  RecordingLogger logger;
  TransportHarness harness;
  TransportOptions options;
  options.http_debug = mode;
  options.logger = &logger;
  // The replacement transport reports into the harness's own queue and metrics, which exist only
  // once the harness is built. That is why the transport is swapped afterwards.
  options.samples = &harness.queue;
  options.builtin_metrics = &harness.builtin;
  harness.transport = HttpTransport::create(harness.io, options).value();
  HttpRequest request = harness.request(server.base_url() + "/start?q=1");
  request.method = "POST";
  request.body = "one\r\ntwo";
  request.headers.set("X-Custom", "value");
  request.headers.set("Authorization", "Bearer top-secret-token");
  request.vu_id = 7;
  request.iteration = 3;
  request.tags_and_meta.set_tag("scenario", "default");
  request.tags_and_meta.set_metadata("trace_id", "abc");
  HttpResult result = harness.run(std::move(request));
  // The gtest ASSERT macros need a function returning void, so a failed run is reported by
  // throwing.
  if (!result || result->status != 200) throw std::runtime_error("the debugged request failed");
  return DebugRun{logger.lines(base::LogLevel::info), server.port()};
}

// In headers mode each hop logs its request and its response at info level, without bodies, with
// the VU, iteration, tags, metadata and one fresh request id per hop; credentials are masked.
TEST(HttpDebugDump, HeadersModeDumpsEveryHop) {
  const DebugRun run = run_with_debug(net::HttpDebugMode::headers);
  // An ASSERT, because the checks below index the entries: two hops with two lines each.
  ASSERT_EQ(run.entries.size(), 4u);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(run.port) + "\n";
  EXPECT_TRUE(run.entries[0].message.starts_with("Request:\nPOST /start?q=1 HTTP/1.1\n" + host))
      << run.entries[0].message;
  EXPECT_NE(run.entries[0].message.find("X-Custom: value\n"), std::string::npos);
  EXPECT_NE(run.entries[0].message.find("Authorization: Bearer ****\n"), std::string::npos);
  EXPECT_EQ(run.entries[0].message.find("top-secret-token"), std::string::npos);
  // The length counts the bytes sent, 3 + 2 + 3 for "one", CR LF and "two", even though full mode
  // shows that line end as a single LF.
  EXPECT_NE(run.entries[0].message.find("Content-Length: 8\n"), std::string::npos);
  // The last header's line end, the blank line and the dump's closing line end meet here; in full
  // mode the body stands before the last of them.
  EXPECT_TRUE(run.entries[0].message.ends_with("\n\n\n")) << "no body in headers mode";
  EXPECT_TRUE(run.entries[1].message.starts_with("Response:\nHTTP/1.1 307 Temporary Redirect\n"))
      << run.entries[1].message;
  EXPECT_TRUE(run.entries[2].message.starts_with("Request:\nPOST /end HTTP/1.1\n")) << run.entries[2].message;
  EXPECT_TRUE(run.entries[3].message.starts_with("Response:\nHTTP/1.1 200 OK\n")) << run.entries[3].message;
  EXPECT_NE(run.entries[3].message.find("X-Answer: yes\n"), std::string::npos);
  EXPECT_EQ(run.entries[3].message.find("first"), std::string::npos);

  // The fixed 4 and the [89ab] position are the version and variant marks of a random UUID.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const LoggedLine& entry : run.entries) {
    EXPECT_EQ(entry.field("source"), "http-debug");
    EXPECT_EQ(entry.field("vu"), "7");
    EXPECT_EQ(entry.field("iter"), "3");
    EXPECT_EQ(entry.field("scenario"), "default");
    EXPECT_EQ(entry.field("trace_id"), "abc");
    EXPECT_TRUE(std::regex_match(entry.field("request_id"), uuid)) << entry.field("request_id");
  }
  // The id ties a response to its request: equal within a hop, different between the two hops.
  EXPECT_EQ(run.entries[0].field("request_id"), run.entries[1].field("request_id"));
  EXPECT_EQ(run.entries[2].field("request_id"), run.entries[3].field("request_id"));
  EXPECT_NE(run.entries[0].field("request_id"), run.entries[2].field("request_id"));
}

// In full mode the bodies follow the headers, with CR LF line ends shown as LF.
TEST(HttpDebugDump, FullModeAddsBodies) {
  const DebugRun run = run_with_debug(net::HttpDebugMode::full);
  ASSERT_EQ(run.entries.size(), 4u);
  EXPECT_TRUE(run.entries[0].message.ends_with("\n\none\ntwo\n")) << run.entries[0].message;
  EXPECT_TRUE(run.entries[3].message.ends_with("\n\nfirst\nsecond\n")) << run.entries[3].message;
}

// With the option off nothing is logged at info level.
TEST(HttpDebugDump, OffLogsNothing) {
  const DebugRun run = run_with_debug(net::HttpDebugMode::off);
  // The helper throws unless the request ended with 200, so an empty list can't come from a
  // request that failed.
  EXPECT_TRUE(run.entries.empty());
}

}  // namespace
}  // namespace vexa::http

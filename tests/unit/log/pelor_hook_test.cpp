/*
 * Checks the log destination that pushes entries over HTTP, from its configuration line to the
 * request on the wire. The configuration and message tests work in memory. The two delivery tests
 * start a small receiver on its own thread, build a logger from a configuration line pointing at
 * it, log, and then stop the destinations. That stop has to come before the requests are read,
 * since the push period of an hour leaves the final push as the only one.
 */
#include "log/pelor_hook.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "log/structured_logger.h"
#include "log_test_output.h"

namespace vexa::log {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// A push receiver on 127.0.0.1 that records each request and answers with a fixed status.
class PushReceiver {
 public:
  // Port 0 lets the system pick a free port, so parallel runs do not collide; url() reads the real
  // one back from the acceptor.
  explicit PushReceiver(int status = 204)
      : m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0}), m_status(status) {
    m_thread = std::thread([this] { serve(); });
  }
  ~PushReceiver() {
    // The flag must be set before the wake-up connection is made. Otherwise the serving thread
    // could take that connection for a real one and block reading from it, while this destructor
    // waits in join with the socket still open.
    m_stopping = true;
    boost::system::error_code ignored;
    // Wakes the blocking accept with one last connection.
    tcp::socket poke(m_io);
    poke.connect(m_acceptor.local_endpoint(), ignored);
    m_thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + "/push"; }
  std::vector<http::request<http::string_body>> requests() {
    // Returns a copy made under the lock, because the serving thread may still be appending.
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

 private:
  void serve() {
    while (true) {
      // Each connection serves one request: the socket closes when the loop body ends.
      tcp::socket socket(m_io);
      boost::system::error_code error;
      m_acceptor.accept(socket, error);
      if (error || m_stopping) return;
      beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, error);
      if (error) continue;
      {
        // The request is stored before the reply is written, so a client that has its answer can
        // count on finding the request in requests().
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
      }
      http::response<http::string_body> response{static_cast<http::status>(m_status), 11};
      // Beast rejects a non-empty body for status 204, so text is sent for error statuses only.
      // The body must be set before prepare_payload, which derives the content length from it.
      response.body() = m_status >= 400 ? "bad labels" : "";
      response.prepare_payload();
      http::write(socket, response, error);
    }
  }

  // Declared before the acceptor, which is built from it. It is never run, because every socket
  // call here blocks.
  boost::asio::io_context m_io;
  tcp::acceptor m_acceptor;
  int m_status;
  std::atomic<bool> m_stopping{false};
  std::mutex m_mutex;
  std::vector<http::request<http::string_body>> m_requests;
  std::thread m_thread;
};

// A period long enough that only the final push at the stop sends anything.
constexpr std::string_view k_no_ticks = ",pushPeriod=1h";

std::shared_ptr<StructuredLogger> pelor_logger(const std::string& line, std::shared_ptr<base::Logger> fallback) {
  auto config = pelor_config_from_line(line);
  EXPECT_TRUE(config.has_value()) << config.error().message();
  // No console writer is passed, and the debug level leaves any filtering by severity to the
  // hook's own configuration.
  auto logger = std::make_shared<StructuredLogger>(nullptr, LogLevel::debug);
  logger->add_destination(std::make_shared<PelorHook>(std::move(*config), std::move(fallback)));
  return logger;
}

// Configuration: "pelor" alone keeps the defaults; keys set their fields; bad values fail clearly.
TEST(PelorConfig, KeysDefaultsAndErrors) {
  auto defaults = pelor_config_from_line("pelor");
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->address.url, k_default_pelor_address);
  EXPECT_EQ(defaults->address.port, "3100");
  EXPECT_EQ(defaults->limit, 100u);
  EXPECT_EQ(defaults->message_max_size, 1048576u);
  EXPECT_EQ(defaults->push_period, std::chrono::seconds(1));
  EXPECT_FALSE(defaults->allowed_labels.has_value());

  // The brackets keep "a,b" together as one value, and the part after "label." or "header."
  // becomes the name of the label or header.
  auto full = pelor_config_from_line(
      "pelor=http://127.0.0.1:9/p,limit=5,msgMaxSize=9,pushPeriod=250ms,profile=x,level=warn,"
      "allowedLabels=[a,b],label.env=x,header.X-Org=1");
  ASSERT_TRUE(full.has_value()) << full.error().message();
  EXPECT_EQ(full->address.target, "/p");
  EXPECT_EQ(full->limit, 5u);
  EXPECT_EQ(full->message_max_size, 9u);
  EXPECT_EQ(full->push_period, std::chrono::milliseconds(250));
  EXPECT_TRUE(full->profile);
  EXPECT_EQ(full->least_severe, LogLevel::warning);
  EXPECT_EQ(full->allowed_labels, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(full->labels, (LabelList{{"env", "x"}}));
  EXPECT_EQ(full->headers, (HttpHeaders{{"X-Org", "1"}}));

  const std::vector<std::pair<std::string, std::string>> errors = {
      {"pelor=http://h:1,limit=0", "pelor limit needs to be a positive number, is 0"},
      {"pelor=http://h:1,msgMaxSize=-3", "pelor msgMaxSize needs to be a positive number, is -3"},
      {"pelor=http://h:1,colour=red", "unknown pelor config key colour"},
      {"pelor=http://h:1,level=loud", "unknown log level loud"},
      {"pelorx=1", "pelor configuration should be in the form `pelor=url-to-push` but is `pelorx=1`"},
      {"pelor=http://h:1,limit", "error while parsing pelor configuration key `limit` with no value"},
  };
  for (const auto& [line, message] : errors) {
    auto config = pelor_config_from_line(line);
    ASSERT_FALSE(config.has_value()) << line;
    EXPECT_EQ(config.error().message(), message) << line;
  }
  // Only the start is compared, since the rest of the message carries the parser's own detail.
  EXPECT_TRUE(pelor_config_from_line("pelor=http://h:1,limit=ten")
                  .error()
                  .message()
                  .starts_with("couldn't parse the pelor limit as a number "));
  EXPECT_TRUE(pelor_config_from_line("pelor=http://h:1,pushPeriod=soon")
                  .error()
                  .message()
                  .starts_with("couldn't parse the pelor pushPeriod "));
}

// A line longer than the maximum keeps its first and last halves around the omission note,
// counted in code points.
TEST(PelorPushMessage, LongLinesAndStreams) {
  // With a maximum of 4, two code points are kept at each end. The first line has ten, so "éb" and
  // "ij" stay and 6 are omitted; counting bytes would give eleven, as "é" takes two. Lines of
  // exactly four pass unchanged.
  PelorPushMessage message(4);
  message.add({{{"level", "info"}}, 5, "\u00e9bcdefghij"});
  message.add({{{"level", "error"}}, 6, "shor"});
  message.add({{{"level", "info"}}, 7, "abcd"});
  // Entries with equal labels share a stream even when another entry came between them, so 5 and 7
  // sit together ahead of 6. Times are strings padded with zeros to 19 digits.
  EXPECT_EQ(
      message.to_json(),
      R"({"streams":[{"stream":{"level":"info"},"values":[["0000000000000000005","éb... omitting 6 characters ...ij"],)"
      R"(["0000000000000000007","abcd"]]},{"stream":{"level":"error"},"values":[["0000000000000000006","shor"]]}]})");
}

// Entries beyond the limit are dropped and announced; disallowed labels move into the line;
// every entry logged before the stop is pushed with the configured headers.
TEST(PelorHook, PushesToLocalReceiver) {
  PushReceiver receiver;
  // The limit is not set here, so the default of 100 applies to the 150 entries below.
  auto logger = pelor_logger(
      "pelor=" + receiver.url() + ",allowedLabels=level,label.env=x,header.X-Scope=team" + std::string(k_no_ticks),
      std::make_shared<base::NullLogger>());
  for (int index = 0; index < 150; ++index) logger->info("entry", {{"n", std::int64_t{index}}});
  ASSERT_TRUE(logger->stop_destinations(std::chrono::seconds(5)));

  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0][http::field::content_type], "application/json");
  EXPECT_EQ(requests[0]["X-Scope"], "team");
  auto body = nlohmann::json::parse(requests[0].body());
  std::vector<std::string> lines;
  for (const auto& stream : body["streams"]) {
    // Just "level" is allowed as a label, so "env" and "n" must turn up in the line text instead.
    ASSERT_EQ(stream["stream"].size(), 1u) << stream.dump();
    for (const auto& value : stream["values"]) {
      EXPECT_EQ(value[0].get<std::string>().size(), 19u);
      lines.push_back(value[1]);
    }
  }
  // The first 100 entries are kept, n=0 to n=99, and one notice about the other 50 makes 101.
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines.front(), "entry env=x n=0");
  EXPECT_EQ(lines[99], "entry env=x n=99");
  EXPECT_EQ(lines.back(),
            "vexa dropped 50 log messages because they were above the limit of 100 messages / 1h0m0s env=x");
}

// A refused push is reported on the fallback logger with the status and the reply body.
TEST(PelorHook, ReportsRefusedPush) {
  PushReceiver receiver(400);
  LogTestOutput fallback_output;
  auto fallback = std::make_shared<StructuredLogger>(fallback_output.writer, LogLevel::info);
  auto logger = pelor_logger("pelor=" + receiver.url() + std::string(k_no_ticks), fallback);
  logger->warning("lost");
  ASSERT_TRUE(logger->stop_destinations(std::chrono::seconds(5)));
  // A single request also shows that the refused push was not repeated before the stop returned.
  ASSERT_EQ(receiver.requests().size(), 1u);
  const std::string text = fallback_output.text();
  EXPECT_NE(text.find("msg=\"Error while sending logs to pelor\""), std::string::npos) << text;
  EXPECT_NE(text.find("got 400 from pelor: bad labels"), std::string::npos) << text;
}

}  // namespace
}  // namespace vexa::log

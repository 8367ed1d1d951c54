// The WebSocket client against a real server (python3-websockets) on 127.0.0.1: dialling, TLS,
// messages, control frames, closing and the address rules.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/parsed_url.h"
#include "net/dialer.h"
#include "net/hostname_trie.h"
#include "support/self_signed_certificate.h"
#include "support/websocket_test_server.h"
#include "websocket/dial.h"

namespace vexa::websocket {
namespace {

using test_support::WebSocketTestServer;

struct Received {
  MessageType type;
  std::string data;
};

// One connection driven by a private io_context; every wait runs the loop until its condition
// holds or ten seconds pass.
class Client {
 public:
  explicit Client(net::DialerSettings settings = {}, std::shared_ptr<TlsContexts> tls = nullptr)
      : m_tls(std::move(tls)) {
    if (!settings.resolver) settings.resolver = std::make_shared<net::Resolver>(net::ResolverSettings{});
    settings.bytes_read = &bytes_read;
    settings.bytes_written = &bytes_written;
    m_dialer = std::make_shared<net::Dialer>(std::move(settings));
  }
  ~Client() {
    if (connection) connection->shut_down();
    io.run_for(std::chrono::milliseconds(50));
  }

  DialResult dial(const std::string& url, DialRequest request = {}) {
    auto parsed = http::parse_url(url.starts_with("wss") ? "https" + url.substr(3) : "http" + url.substr(2));
    EXPECT_TRUE(parsed) << url;
    request.url = *parsed;
    request.url.scheme = url.starts_with("wss") ? "wss" : "ws";
    std::optional<DialResult> result;
    websocket::dial(io, m_dialer, m_tls, std::move(request), [&](DialResult done) { result = std::move(done); });
    run_until([&] { return result.has_value(); });
    if (!result) return DialResult{.error = base::Error("no answer")};
    connection = result->connection;
    if (connection) {
      connection->start_reading(Connection::Handlers{
          .message =
              [this](MessageType type, std::string data) {
                messages.push_back({type, std::move(data)});
              },
          .ping = [this](std::string payload) { pings.push_back(std::move(payload)); },
          .pong = [this](std::string payload) { pongs.push_back(std::move(payload)); },
          .end = [this](ReadEnd end) { this->end = std::move(end); },
      });
    }
    return std::move(*result);
  }

  template <class Condition>
  bool run_until(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
    return condition();
  }

  boost::asio::io_context io;
  std::atomic<std::uint64_t> bytes_read{0};
  std::atomic<std::uint64_t> bytes_written{0};
  std::shared_ptr<Connection> connection;
  std::vector<Received> messages;
  std::vector<std::string> pings;
  std::vector<std::string> pongs;
  std::optional<ReadEnd> end;

 private:
  std::shared_ptr<net::Dialer> m_dialer;
  std::shared_ptr<TlsContexts> m_tls;
};

class WebSocketClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WebSocketTestServer::available()) GTEST_SKIP() << "python3-websockets is not installed";
    server = std::make_unique<WebSocketTestServer>();
  }
  std::unique_ptr<WebSocketTestServer> server;
};

// Text and binary messages come back with their type; a close from us is answered with the same
// code, every write reports its success, and the connection's bytes reach the dialer's counters.
TEST_F(WebSocketClientTest, EchoesMessagesAndClosesCleanly) {
  Client client;
  DialResult result = client.dial(server->base_url() + "/echo");
  ASSERT_TRUE(result.connection) << result.error->message();
  EXPECT_EQ(result.response->status, 101);
  EXPECT_EQ(result.remote_ip, "127.0.0.1");
  int written = 0;
  auto count = [&](const base::Status& status) { written += status ? 1 : 100; };
  client.connection->write(MessageType::text, "hello", count);
  client.connection->write(MessageType::binary, std::string("\x00\x01\xff", 3), count);
  ASSERT_TRUE(client.run_until([&] { return client.messages.size() == 2; }));
  EXPECT_EQ(client.messages[0].type, MessageType::text);
  EXPECT_EQ(client.messages[0].data, "hello");
  EXPECT_EQ(client.messages[1].type, MessageType::binary);
  EXPECT_EQ(client.messages[1].data, std::string("\x00\x01\xff", 3));
  client.connection->write_close(1000, "done", count);
  ASSERT_TRUE(client.run_until([&] { return client.end.has_value(); }));
  ASSERT_TRUE(client.end->close) << client.end->error->message();
  EXPECT_EQ(client.end->close->code, 1000);
  EXPECT_FALSE(client.end->error);
  EXPECT_TRUE(client.run_until([&] { return written == 3; })) << written;
  client.connection->shut_down();
  EXPECT_GT(client.bytes_written.load(), 0U);
  EXPECT_GT(client.bytes_read.load(), 0U);
}

// The server's close frame ends reading with its code and reason, whatever the code.
TEST_F(WebSocketClientTest, ServerCloseGivesItsCodeAndReason) {
  for (int code : {1001, 1011, 4000}) {
    Client client;
    DialResult result = client.dial(server->base_url() + "/close/" + std::to_string(code));
    ASSERT_TRUE(result.connection) << result.error->message();
    ASSERT_TRUE(client.run_until([&] { return client.end.has_value(); })) << code;
    ASSERT_TRUE(client.end->close) << code;
    EXPECT_EQ(client.end->close->code, code);
    EXPECT_EQ(client.end->close->reason, "bye");
  }
}

// A reset is a read failure, not a close frame: nothing may mistake it for a clean end.
TEST_F(WebSocketClientTest, ResetIsAnErrorNotACloseFrame) {
  Client client;
  ASSERT_TRUE(client.dial(server->base_url() + "/reset").connection);
  client.connection->write(MessageType::text, "x", nullptr);
  ASSERT_TRUE(client.run_until([&] { return client.end.has_value(); }));
  EXPECT_FALSE(client.end->close);
  ASSERT_TRUE(client.end->error);
  EXPECT_FALSE(client.end->error->message().empty());
}

// A reserved code is never put on the wire: the peer sees a close frame without a code (and
// answers with one), not a protocol error.
TEST_F(WebSocketClientTest, ReservedCloseCodesAreSentWithoutCode) {
  for (std::uint16_t code : {k_close_no_code, k_close_abnormal, k_close_tls_failure}) {
    Client client;
    ASSERT_TRUE(client.dial(server->base_url() + "/echo").connection);
    client.connection->write_close(code, "", nullptr);
    ASSERT_TRUE(client.run_until([&] { return client.end.has_value(); }));
    ASSERT_TRUE(client.end->close) << code;
    EXPECT_EQ(client.end->close->code, k_close_no_code) << code;
  }
}

// Pings both ways: the server's ping is answered (the server then says so) and reported; our ping
// comes back as a pong with its payload.
TEST_F(WebSocketClientTest, PingsAndPongs) {
  Client client;
  ASSERT_TRUE(client.dial(server->base_url() + "/ping").connection);
  ASSERT_TRUE(client.run_until([&] { return !client.messages.empty(); }));
  EXPECT_EQ(client.messages[0].data, "got pong");
  ASSERT_EQ(client.pings.size(), 1U);
  EXPECT_EQ(client.pings[0], "server");
  client.connection->write(MessageType::ping, "7", nullptr);
  ASSERT_TRUE(client.run_until([&] { return !client.pongs.empty(); }));
  EXPECT_EQ(client.pongs[0], "7");
}

// A refused upgrade fails the dial but keeps the server's answer.
TEST_F(WebSocketClientTest, RefusedUpgradeKeepsTheResponse) {
  Client client;
  DialResult result = client.dial(server->base_url() + "/refuse");
  EXPECT_FALSE(result.connection);
  ASSERT_TRUE(result.error);
  EXPECT_NE(result.error->message().find("403"), std::string::npos) << result.error->message();
  ASSERT_TRUE(result.response);
  EXPECT_EQ(result.response->status, 403);
  EXPECT_EQ(result.response->body, "forbidden");
  EXPECT_EQ(result.remote_ip, "127.0.0.1");
}

// Headers, cookies from the jar, subprotocols and compression go into the upgrade; the chosen
// subprotocol, the extensions and Set-Cookie come back.
TEST_F(WebSocketClientTest, HandshakeCarriesHeadersCookiesSubprotocolsAndCompression) {
  auto jar = std::make_shared<http::CookieJar>();
  Client client;
  DialRequest cookie_request;
  cookie_request.cookie_jar = jar;
  DialResult first = client.dial(server->base_url() + "/cookie", cookie_request);
  ASSERT_TRUE(first.connection);
  first.connection->shut_down();

  Client second;
  DialRequest request;
  request.headers = {{"User-Agent", "vexa-test"}, {"X-Extra", "yes"}};
  request.subprotocols = {"nothing", "superchat"};
  request.compression = true;
  request.cookie_jar = jar;
  DialResult result = second.dial(server->base_url() + "/headers", request);
  ASSERT_TRUE(result.connection) << result.error->message();
  EXPECT_EQ(result.subprotocol, "superchat");
  EXPECT_NE(result.extensions.find("permessage-deflate"), std::string::npos) << result.extensions;
  ASSERT_TRUE(second.run_until([&] { return !second.messages.empty(); }));
  const std::string& headers = second.messages[0].data;
  EXPECT_NE(headers.find(R"("user-agent": "vexa-test")"), std::string::npos) << headers;
  EXPECT_NE(headers.find(R"("x-extra": "yes")"), std::string::npos) << headers;
  EXPECT_NE(headers.find(R"("cookie": "session=abc")"), std::string::npos) << headers;
  // Compressed messages still echo whole.
  const std::string large(100000, 'a');
  result.connection->write(MessageType::text, large, nullptr);
  ASSERT_TRUE(second.run_until([&] { return second.messages.size() == 2; }));
  EXPECT_EQ(second.messages[1].data, large);
}

// wss: a certificate the client trusts passes, an unknown one fails verification unless
// verification is off.
TEST(WebSocketTlsTest, VerifiesTheServerCertificate) {
  if (!WebSocketTestServer::available()) GTEST_SKIP() << "python3-websockets is not installed";
  const auto pair = test_support::make_self_signed_certificate();
  WebSocketTestServer server(pair.certificate_pem, pair.private_key_pem);

  TlsSettings trusting;
  trusting.certificate_authorities_pem = pair.certificate_pem;
  Client trusted({}, std::make_shared<TlsContexts>(trusting));
  DialResult ok = trusted.dial(server.base_url() + "/echo");
  ASSERT_TRUE(ok.connection) << ok.error->message();
  ok.connection->write(MessageType::text, "secure", nullptr);
  ASSERT_TRUE(trusted.run_until([&] { return !trusted.messages.empty(); }));
  EXPECT_EQ(trusted.messages[0].data, "secure");

  Client strict({}, std::make_shared<TlsContexts>(TlsSettings{}));
  DialResult refused = strict.dial(server.base_url() + "/echo");
  EXPECT_FALSE(refused.connection);
  ASSERT_TRUE(refused.error);
  EXPECT_NE(refused.error->message().find("tls"), std::string::npos) << refused.error->message();

  TlsSettings skipping;
  skipping.verify = false;
  Client lenient({}, std::make_shared<TlsContexts>(skipping));
  EXPECT_TRUE(lenient.dial(server.base_url() + "/echo").connection);
}

// The dialer's rules apply before any connection: a blocked name and a blacklisted address fail.
TEST_F(WebSocketClientTest, DialerRulesApply) {
  auto blocked = net::HostnameTrie::from_patterns({"*.blocked.test"});
  ASSERT_TRUE(blocked);
  Client by_name(net::DialerSettings{.blocked_hostnames = *blocked});
  DialResult named = by_name.dial("ws://a.blocked.test:" + std::to_string(server->port()) + "/echo");
  ASSERT_TRUE(named.error);
  EXPECT_NE(named.error->message().find("blocked"), std::string::npos) << named.error->message();

  auto range = net::IpNet::parse("127.0.0.0/8");
  ASSERT_TRUE(range);
  Client by_address(net::DialerSettings{.blacklist = {*range}});
  DialResult listed = by_address.dial(server->base_url() + "/echo");
  ASSERT_TRUE(listed.error);
  EXPECT_NE(listed.error->message().find("blacklisted"), std::string::npos) << listed.error->message();
  EXPECT_TRUE(listed.remote_ip.empty());
}

}  // namespace
}  // namespace vexa::websocket

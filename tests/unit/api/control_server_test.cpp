#include "api/control_server.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <future>

#include "api/api_client.h"
#include "api_fixture.h"

namespace vexa::api {
namespace {

using namespace std::chrono_literals;

struct ServerFixture : public ::testing::Test {
  ServerFixture() {
    ControlSurface surface;
    surface.run = scheduler::new_test_run_context(base::Context::background(), logger);
    surface.samples = &samples;
    surface.engine = &metrics.engine;
    surface.runner = &runner;
    server = std::make_unique<ControlServer>(ControlRouter(surface, Profiling::disabled), logger);
    auto listening = server->listen("127.0.0.1:0");
    EXPECT_TRUE(listening.has_value()) << listening.error().message();
    server->start();
  }
  ~ServerFixture() override { (void)server->shutdown(1s); }
  ApiClient client() { return ApiClient::create("127.0.0.1:" + std::to_string(server->port())).value(); }

  base::NullLogger logger;
  testing::EngineWithOneMetric metrics;
  testing::SetupOnlyRunner runner;
  metrics::SampleQueue samples{10};
  std::unique_ptr<ControlServer> server;
};

// The client reads the metric list over HTTP and turns an error answer into "title: detail".
TEST_F(ServerFixture, ClientReadsMetricsAndErrors) {
  auto list = client().metrics();
  ASSERT_TRUE(list.has_value()) << list.error().message();
  EXPECT_EQ(list->size(), 3U);
  auto missing = client().call("GET", "/v1/metrics/nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Not Found: No metric with that ID was found");
}

// Garbage on the wire and an oversized body get no crash; the server keeps answering.
TEST_F(ServerFixture, SurvivesMalformedRequests) {
  boost::asio::io_context io;
  {
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), server->port()});
    boost::asio::write(socket, boost::asio::buffer(std::string("NOT HTTP AT ALL\r\n\r\n")));
  }
  const std::string huge(2 * 1024 * 1024, 'x');
  // The server answers after the header and closes; the client may see the answer or a reset.
  EXPECT_FALSE(client().call("PATCH", "/v1/status", huge).has_value());
  EXPECT_EQ(client().call("GET", "/ping").value(), "ok");
}

// A setup that takes its time runs on the handler pool; other requests are answered meanwhile,
// and shutting down ends the setup's context.
TEST_F(ServerFixture, SlowSetupDoesNotBlockOtherRequests) {
  std::promise<void> setup_started;
  runner.on_setup = [&](const base::Context& context) {
    setup_started.set_value();
    context.wait();
    return base::Status(base::fail("setup cancelled"));
  };
  auto slow = std::async(std::launch::async, [this] { return client().call("POST", "/v1/setup"); });
  setup_started.get_future().wait();
  EXPECT_EQ(client().call("GET", "/ping").value(), "ok");
  EXPECT_FALSE(server->shutdown(50ms).has_value());
  EXPECT_FALSE(slow.get().has_value());
}

// With nothing listening the client returns the connection error; a bad address is refused.
TEST(ApiClient, ConnectionAndAddressErrors) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();
  auto refused = ApiClient::create("127.0.0.1:" + std::to_string(port)).value().metrics();
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("dial tcp"), std::string::npos) << refused.error().message();
  EXPECT_FALSE(ApiClient::create("localhost:http-port").has_value());
}

// Binding an address in use fails with a clear error.
TEST(ControlServer, AddressInUse) {
  base::NullLogger logger;
  ControlServer first(ControlRouter(ControlSurface{}, Profiling::disabled), logger);
  ASSERT_TRUE(first.listen("127.0.0.1:0").has_value());
  ControlServer second(ControlRouter(ControlSurface{}, Profiling::disabled), logger);
  auto taken = second.listen("127.0.0.1:" + std::to_string(first.port()));
  ASSERT_FALSE(taken.has_value());
  EXPECT_NE(taken.error().message().find("listen tcp"), std::string::npos);
}

}  // namespace
}  // namespace vexa::api

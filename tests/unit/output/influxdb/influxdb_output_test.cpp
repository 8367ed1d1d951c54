#include "output/influxdb/influxdb_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/manual_ticks.h"
#include "metrics/registry.h"
#include "metrics/sample_queue.h"
#include "support/http_fixture_server.h"
#include "support/influxdb_server.h"
#include "unit/output/output_test_support.h"

namespace vexa::output {
namespace {

using namespace std::chrono_literals;
using test_support::InfluxdbServer;
using test_support::Match;

struct InfluxdbOutputFixture : ::testing::Test {
  void SetUp() override {
    if (!InfluxdbServer::available()) GTEST_SKIP() << "influxd is not installed: run scripts/setup";
  }

  testing::ParamsFixture fixture;
  metrics::Registry registry;
  metrics::Metric* http_reqs = registry.must_new_metric("http_reqs", metrics::MetricType::counter);
  metrics::Metric* orders = registry.must_new_metric("orders", metrics::MetricType::counter);
  metrics::Metric* duration =
      registry.must_new_metric("http_req_duration", metrics::MetricType::trend, metrics::ValueType::time);
  base::ManualTicks ticks;

  std::shared_ptr<InfluxdbOutput> make(std::string argument) {
    fixture.params.config_argument = std::move(argument);
    fixture.params.make_ticker = ticks.factory();
    auto output = InfluxdbOutput::create(fixture.params);
    EXPECT_TRUE(output) << output.error().message();
    return output ? *output : nullptr;
  }

  // Samples at distinct times, since InfluxDB keeps one point per series and timestamp: 100
  // requests (method GET), orders 1..40 (sum 820), and durations 1.5, 3.0 ... 30 ms.
  SampleBatch run_samples() {
    SampleBatch batch;
    const auto tags = registry.root_tag_set().with("method", "GET").with("status", "200");
    for (int index = 0; index < 100; ++index) {
      batch.push_back(testing::one_sample(http_reqs, tags, 1, testing::test_time(index * 1ms), {{"vu", "3"}}));
    }
    for (int index = 1; index <= 40; ++index) {
      batch.push_back(testing::one_sample(orders, registry.root_tag_set().with("shop", "a b,c"), index,
                                          testing::test_time(index * 1ms)));
    }
    for (int index = 1; index <= 20; ++index) {
      batch.push_back(testing::one_sample(duration, tags, index * 1.5, testing::test_time(index * 1ms)));
    }
    return batch;
  }

  // Sends the samples in two flushes and stops.
  void send(InfluxdbOutput& output, const SampleBatch& batch) {
    ASSERT_TRUE(output.start());
    const std::size_t half = batch.size() / 2;
    output.add_metric_samples(SampleBatch(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(half)));
    ticks.tick();
    output.add_metric_samples(SampleBatch(batch.begin() + static_cast<std::ptrdiff_t>(half), batch.end()));
    ASSERT_TRUE(output.stop());
  }

  static void expect_run_figures(const InfluxdbServer& server, const std::string& database) {
    EXPECT_EQ(server.query_number(database, "SELECT count(value) FROM http_reqs"), 100);
    EXPECT_EQ(server.query_number(database, "SELECT sum(value) FROM http_reqs WHERE method = 'GET'"), 100);
    EXPECT_EQ(server.query_number(database, "SELECT sum(value) FROM orders WHERE shop = 'a b,c'"), 820);
    EXPECT_EQ(server.query_number(database, "SELECT count(value) FROM http_req_duration"), 20);
    EXPECT_EQ(server.query_number(database, "SELECT min(value) FROM http_req_duration"), 1.5);
    EXPECT_EQ(server.query_number(database, "SELECT max(value) FROM http_req_duration"), 30);
  }
};

// Over HTTP, into the database of the URL's path: counts, sums and a trend's extremes read back
// as sent, and the vu tag became an integer field.
TEST_F(InfluxdbOutputFixture, WritesSamplesOverHttp) {
  InfluxdbServer server;
  auto output = make(server.url() + "/results?tagsAsFields=vu:int");
  ASSERT_TRUE(output);
  EXPECT_EQ(output->description(), "InfluxDBv1 (" + server.url() + ")");
  SampleBatch batch = run_samples();
  // Tag values the line protocol cannot carry as they are still make one point each.
  metrics::Metric* odd = registry.must_new_metric("odd", metrics::MetricType::counter);
  batch.push_back(testing::one_sample(odd, registry.root_tag_set().with("note", "two\nlines").with("path", "C:\\"), 1));
  send(*output, batch);
  expect_run_figures(server, "results");
  EXPECT_EQ(server.query_number("results", "SELECT count(value) FROM odd"), 1);
  EXPECT_EQ(server.query_number("results", "SELECT sum(vu) FROM http_reqs"), 300);
  EXPECT_EQ(output->dropped_points(), 0u);
  EXPECT_EQ(fixture.logger->count(base::LogLevel::error, Match::prefix, ""), 0u);
}

// Over UDP into the database the server's UDP listener writes to.
TEST_F(InfluxdbOutputFixture, WritesSamplesOverUdp) {
  InfluxdbServer server;
  auto output = make("udp://127.0.0.1:" + std::to_string(server.udp_port()) + "?payload_size=200");
  ASSERT_TRUE(output);
  send(*output, run_samples());
  // The server batches UDP points before storing them.
  for (int wait = 0; wait < 100; ++wait) {
    if (server.query_number(InfluxdbServer::udp_database(), "SELECT count(value) FROM http_req_duration") == 20 &&
        server.query_number(InfluxdbServer::udp_database(), "SELECT count(value) FROM http_reqs") == 100) {
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  expect_run_figures(server, InfluxdbServer::udp_database());
}

// The database name is one quoted identifier: a name that reads like a second statement creates
// exactly that database and leaves the others alone.
TEST_F(InfluxdbOutputFixture, DatabaseNameCannotAddStatements) {
  InfluxdbServer server;
  server.query("", "CREATE DATABASE other");
  test_support::loopback_http(server.http_port(), "POST", "/write?db=other", "kept value=1 1\n");
  const std::string name = "k; DROP DATABASE other";
  auto output = make(server.url() + "/k;%20DROP%20DATABASE%20other");
  ASSERT_TRUE(output);
  send(*output, run_samples());
  EXPECT_THAT(server.databases(), ::testing::IsSupersetOf({name, std::string("other")}));
  EXPECT_EQ(server.query_number("other", "SELECT count(value) FROM kept"), 1);
  EXPECT_EQ(server.query_number(name, "SELECT count(value) FROM http_reqs"), 100);
}

// A server that is not there, or answers 500: every flush fails, the run goes on, each kind of
// failure is logged once with a total at the end, and the password never shows up.
TEST_F(InfluxdbOutputFixture, LogsEachKindOfFailureOnce) {
  test_support::HttpFixtureServer failing;
  failing.respond("/write", {.status = 500, .reason = "Internal Server Error", .body = R"({"error":"disk full"})"});
  const std::string absent = "http://127.0.0.1:" + std::to_string(test_support::free_loopback_port());
  for (const std::string& address : {absent, failing.base_url()}) {
    fixture.logger = std::make_shared<test_support::RecordingLogger>();
    fixture.params.logger = fixture.logger;
    std::string with_user = address;
    with_user.insert(7, "alice:s3cret@");
    auto output = make(with_user + "/db");
    ASSERT_TRUE(output);
    EXPECT_THAT(output->description(), ::testing::Not(::testing::HasSubstr("s3cret")));
    ASSERT_TRUE(output->start());
    for (int flush = 0; flush < 5; ++flush) {
      output->add_metric_samples(run_samples());
      ticks.tick();
      // Flushes that find the writers busy merge into one write; these each get their own.
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(output->stop());
    EXPECT_EQ(fixture.logger->count(base::LogLevel::error, Match::whole, "Couldn't write stats"), 1u) << address;
    EXPECT_EQ(fixture.logger->count(base::LogLevel::warning, Match::part, "writes failed in all"), 1u) << address;
    for (const auto& line : fixture.logger->lines()) {
      EXPECT_THAT(line.message, ::testing::Not(::testing::HasSubstr("s3cret")));
      for (const auto& [key, value] : line.fields) {
        if (const auto* text = std::get_if<std::string>(&value)) {
          EXPECT_THAT(*text, ::testing::Not(::testing::HasSubstr("s3cret"))) << key;
        }
      }
    }
  }
  const auto errors = fixture.logger->lines(base::LogLevel::error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].field("error"), "status 500: disk full");
  // The credentials travelled as a header, never in the URL.
  const auto requests = failing.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().header("Authorization"), "Basic YWxpY2U6czNjcmV0");
  EXPECT_EQ(requests.back().target.find("s3cret"), std::string::npos);
}

// A server that goes away mid-run: what it stored stays, later writes fail with one log line, and
// stop() still returns.
TEST_F(InfluxdbOutputFixture, ServerGoingAwayMidRun) {
  auto server = std::make_unique<InfluxdbServer>();
  auto output = make(server->url() + "/gone");
  ASSERT_TRUE(output);
  ASSERT_TRUE(output->start());
  output->add_metric_samples(run_samples());
  ticks.tick();
  for (int wait = 0; wait < 100 && server->query_number("gone", "SELECT count(value) FROM http_reqs") != 100; ++wait) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(server->query_number("gone", "SELECT count(value) FROM http_reqs"), 100);
  server.reset();
  for (int flush = 0; flush < 5; ++flush) {
    output->add_metric_samples(run_samples());
    ticks.tick();
  }
  ASSERT_TRUE(output->stop());
  EXPECT_EQ(fixture.logger->count(base::LogLevel::error, Match::whole, "Couldn't write stats"), 1u);
}

// Settings that cannot work fail at construction with their messages.
TEST_F(InfluxdbOutputFixture, RefusesBadSettings) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:1/db?concurrentWrites=0", "influxdb's ConcurrentWrites must be a positive number"},
      {"http://127.0.0.1:1/db?tagsAsFields=vu&tagsAsFields=vu:int",
       "a tag name (vu) shows up more than once in InfluxDB field type configurations"},
      {"http://127.0.0.1:1/db?precision=fortnight",
       "invalid InfluxDB precision \"fortnight\": use one of ns, us, ms, s, m, h"},
      {"ftp://127.0.0.1:1/db", "unsupported InfluxDB address \"ftp://127.0.0.1:1\": use http://, https:// or udp://"},
  };
  for (const auto& [argument, message] : cases) {
    fixture.params.config_argument = argument;
    auto output = InfluxdbOutput::create(fixture.params);
    ASSERT_FALSE(output) << argument;
    EXPECT_EQ(output.error().message(), message);
  }
}

}  // namespace
}  // namespace vexa::output

#include "dashboard/dashboard_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "base/base64.h"
#include "base/manual_ticks.h"
#include "dashboard/dashboard_server.h"
#include "dashboard/report.h"
#include "metrics/registry.h"
#include "unit/dashboard/http_text_client.h"
#include "unit/output/output_test_support.h"

namespace vexa::dashboard {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::HttpTextClient;
using ::testing::Not;

// The event names of a stream's text, in order.
std::vector<std::string> event_names(const std::string& text) {
  std::vector<std::string> names;
  static const std::regex event_line("\nevent: ([a-z]+)\n");
  for (auto match = std::sregex_iterator(text.begin(), text.end(), event_line); match != std::sregex_iterator();
       ++match) {
    names.push_back((*match)[1]);
  }
  return names;
}

// The event lines inlined in a report page.
std::vector<nlohmann::json> report_lines(const std::string& html) {
  const auto start = html.find(k_report_data_tag);
  if (start == std::string::npos) return {};
  const auto data_start = start + k_report_data_tag.size();
  const auto data_end = html.find("</script>", data_start);
  auto bytes = base::decode_base64(html.substr(data_start, data_end - data_start));
  if (!bytes) return {};
  const std::string text = output::testing::gunzip(std::string(bytes->begin(), bytes->end()));
  std::vector<nlohmann::json> lines;
  std::size_t position = 0;
  while (position < text.size()) {
    const auto end = text.find('\n', position);
    lines.push_back(nlohmann::json::parse(text.substr(position, end - position)));
    position = end + 1;
  }
  return lines;
}

class DashboardOutputTest : public ::testing::Test {
 protected:
  DashboardOutputTest() { fixture.params.make_ticker = ticks.factory(); }

  std::shared_ptr<DashboardOutput> make(std::string argument) {
    fixture.params.config_argument = std::move(argument);
    auto made = new_dashboard_output(fixture.params);
    EXPECT_TRUE(made) << made.error().message();
    return made ? std::static_pointer_cast<DashboardOutput>(*made) : nullptr;
  }
  void send_requests(DashboardOutput& output, int count) {
    output::SampleBatch batch;
    for (int index = 0; index < count; ++index) {
      batch.push_back(output::testing::one_sample(requests, registry.root_tag_set(), 1));
      batch.push_back(output::testing::one_sample(duration, registry.root_tag_set(), 10.0 + index));
    }
    output.add_metric_samples(batch);
    ticks.tick();
  }

  output::testing::ParamsFixture fixture;
  base::ManualTicks ticks;
  metrics::Registry registry;
  metrics::Metric* requests = registry.must_new_metric("http_reqs", metrics::MetricType::counter);
  metrics::Metric* duration =
      registry.must_new_metric("http_req_duration", metrics::MetricType::trend, metrics::ValueType::time);
};

// Port 0 binds a free loopback port that the description shows; a subscriber that connects late
// is sent every earlier event first, then the new ones, and stopping ends with "stop" and no retry.
TEST_F(DashboardOutputTest, LateSubscriberGetsEveryEarlierEvent) {
  auto output = make("port=0&period=1s");
  ASSERT_TRUE(output);
  ASSERT_NE(output->port(), 0);
  EXPECT_EQ(output->description(), "web-dashboard http://127.0.0.1:" + std::to_string(output->port()));
  ASSERT_TRUE(output->start());
  send_requests(*output, 3);

  HttpTextClient client(output->port());
  ASSERT_TRUE(client.connected());
  client.get("/events", "Origin: http://elsewhere.example\r\n");
  const std::string& early = client.read_until("event: snapshot");
  EXPECT_THAT(early, HasSubstr("Content-Type: text/event-stream"));
  EXPECT_THAT(early, Not(HasSubstr("Access-Control-Allow-Origin")));
  EXPECT_EQ(event_names(early),
            (std::vector<std::string>{"config", "param", "start", "metric", "cumulative", "snapshot"}));
  EXPECT_THAT(early, HasSubstr("id: 1\nevent: config\n"));
  EXPECT_THAT(early, HasSubstr("id: 6\nevent: snapshot\n"));

  send_requests(*output, 1);
  EXPECT_THAT(client.read_until("id: 8\n"), HasSubstr("id: 8\nevent: snapshot\n"));

  auto stopped = std::async(std::launch::async, [&] { return output->stop(); });
  EXPECT_THAT(client.read_until("event: stop"), HasSubstr("retry: 9007199254740991\nevent: stop\n"));
  client.close();
  ASSERT_EQ(stopped.wait_for(2s), std::future_status::ready) << "stop waits for a browser that left";
  EXPECT_TRUE(stopped.get());
}

// A tab left open delays the end of the run by a few seconds at most, then is disconnected.
TEST_F(DashboardOutputTest, StopWaitsBoundedTimeForOpenTabs) {
  auto output = make("port=0");
  ASSERT_TRUE(output && output->start());
  HttpTextClient client(output->port());
  client.get("/events");
  client.read_until("event: start");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(output->stop());
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, DashboardOutput::k_subscriber_grace - 100ms);
  EXPECT_LT(waited, DashboardOutput::k_subscriber_grace + 2s);
  client.read_all();
  EXPECT_TRUE(client.closed_by_server());
}

// "/" redirects to the page, "/ui/" serves it, "/report" the report so far, anything else 404.
TEST_F(DashboardOutputTest, ServesPageReportAndRedirect) {
  auto output = make("port=0");
  ASSERT_TRUE(output && output->start());
  send_requests(*output, 2);
  const auto fetch = [&](std::string_view path) {
    HttpTextClient client(output->port());
    client.get(path);
    return client.read_all();
  };
  const std::string root = fetch("/");
  EXPECT_THAT(root, HasSubstr("HTTP/1.1 307"));
  EXPECT_THAT(root, HasSubstr("Location: /ui/?endpoint=/\r\n"));
  const std::string page = fetch("/ui/");
  EXPECT_THAT(page, HasSubstr("HTTP/1.1 200"));
  EXPECT_THAT(page, HasSubstr(std::string(k_report_data_tag) + "</script>"));
  EXPECT_THAT(fetch("/missing"), HasSubstr("HTTP/1.1 404"));
  EXPECT_THAT(fetch("/ui/missing.js"), HasSubstr("HTTP/1.1 404"));
  const std::string report = fetch("/report");
  EXPECT_THAT(report, HasSubstr("Content-Type: text/html; charset=utf-8"));
  const auto lines = report_lines(report.substr(report.find("\r\n\r\n")));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front()["event"], "config");
  EXPECT_EQ(lines.back()["event"], "cumulative");
  ASSERT_TRUE(output->stop());
}

// A busy port the user chose fails the start; the busy default port is only a warning.
TEST_F(DashboardOutputTest, BusyPorts) {
  auto holder = make("port=0");
  ASSERT_TRUE(holder);
  const std::string busy = std::to_string(holder->port());
  auto chosen = make("port=" + busy);
  ASSERT_TRUE(chosen);
  auto started = chosen->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "listen tcp 127.0.0.1:" + busy + ": bind: Address already in use");
  EXPECT_TRUE(fixture.logger->has(base::LogLevel::warning, test_support::Match::whole, "Error from Web dashboard"));

  // Holds the default port when it is free; when something else holds it, it is busy all the same.
  auto default_holder = std::make_shared<EventStream>();
  base::NullLogger quiet;
  DashboardServer occupant(
      default_holder, [](std::string_view) { return HttpAnswer{}; }, quiet);
  (void)occupant.listen("127.0.0.1", DashboardOptions::k_default_port);
  auto on_default = make("");
  ASSERT_TRUE(on_default);
  EXPECT_TRUE(on_default->start());
  EXPECT_EQ(on_default->port(), 0);
  EXPECT_TRUE(on_default->stop());
}

// The exported report inlines the run's events: config first, the final cumulative last; a ".gz"
// name compresses the whole file, and the recording holds every event but config.
TEST_F(DashboardOutputTest, ExportsReportAndRecording) {
  auto output = make("port=-1&export=report.html.gz&record=events.json");
  ASSERT_TRUE(output);
  EXPECT_EQ(output->description(), "web-dashboard");
  ASSERT_TRUE(output->start());
  send_requests(*output, 2);
  send_requests(*output, 4);
  ASSERT_TRUE(output->stop());

  auto compressed = fixture.files->read_file("/work/report.html.gz");
  ASSERT_TRUE(compressed) << compressed.error().message();
  const std::string html = output::testing::gunzip(*compressed);
  EXPECT_THAT(html, HasSubstr("<html"));
  const auto lines = report_lines(html);
  std::vector<std::string> names;
  for (const auto& line : lines) names.push_back(line["event"]);
  EXPECT_EQ(names, (std::vector<std::string>{"config", "param", "start", "metric", "snapshot", "snapshot", "stop",
                                             "cumulative"}));
  // The final figures: 6 requests over the run, their durations 10 to 13.
  const auto& cumulative = lines.back()["data"];
  // Sorted names: http_req_duration (avg, max, ...), http_reqs (count, rate), time.
  EXPECT_EQ(cumulative[0][0], 11.166);
  EXPECT_EQ(cumulative[0][1], 13);
  EXPECT_EQ(cumulative[1][0], 6);

  auto recorded = fixture.files->read_file("/work/events.json");
  ASSERT_TRUE(recorded);
  EXPECT_THAT(*recorded, Not(HasSubstr(R"({"event":"config")")));
  EXPECT_THAT(*recorded, HasSubstr(R"({"event":"param","data":{"aggregates":)"));
  EXPECT_THAT(*recorded, HasSubstr(R"({"event":"stop","data":)"));
}

// With one snapshot there is not enough data for a report: none is written, with a warning.
TEST_F(DashboardOutputTest, ShortRunWritesNoReport) {
  auto output = make("port=-1&export=report.html");
  ASSERT_TRUE(output && output->start());
  send_requests(*output, 1);
  ASSERT_TRUE(output->stop());
  EXPECT_FALSE(fixture.files->exists("/work/report.html"));
  EXPECT_TRUE(fixture.logger->has(base::LogLevel::warning, test_support::Match::whole,
                                  "The test run was short, report generation was skipped (not enough data)"));
}

// The configuration comes from .dashboard.json when there is one, keys sorted; an unreadable or
// broken file is an error of the creation, not an exit.
TEST_F(DashboardOutputTest, ReadsConfigurationFile) {
  ASSERT_TRUE(fixture.files->write_file("/work/.dashboard.json", R"({"b":1,"a":{"d":2,"c":3}})"));
  auto output = make("port=0");
  ASSERT_TRUE(output && output->start());
  HttpTextClient client(output->port());
  client.get("/events");
  EXPECT_THAT(client.read_until("event: param"), HasSubstr("event: config\ndata: {\"a\":{\"c\":3,\"d\":2},\"b\":1}\n"));
  client.close();
  ASSERT_TRUE(output->stop());

  ASSERT_TRUE(fixture.files->write_file("/work/broken.json", "{"));
  fixture.params.environment["MOLDRA_DASHBOARD_CONFIG"] = "broken.json";
  fixture.params.config_argument = "port=-1";
  auto broken = new_dashboard_output(fixture.params);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().message(), HasSubstr("invalid dashboard configuration"));
  fixture.params.environment["MOLDRA_DASHBOARD_CONFIG"] = "missing.json";
  auto missing = new_dashboard_output(fixture.params);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("could not read the dashboard configuration"));
}

}  // namespace
}  // namespace vexa::dashboard

#include "dashboard/dashboard_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vexa::dashboard {
namespace {

using namespace std::chrono_literals;

// Without environment or argument the defaults hold, and the server is reached on the loopback address.
TEST(DashboardOptionsTest, DefaultsListenOnLoopback) {
  auto options = read_dashboard_options({}, "");
  ASSERT_TRUE(options) << options.error().message();
  EXPECT_EQ(options->port, 5665);
  EXPECT_EQ(options->period, 10s);
  EXPECT_FALSE(options->open);
  EXPECT_EQ(options->tags, std::vector<std::string>{"group"});
  EXPECT_EQ(options->listen_address(), "127.0.0.1:5665");
  EXPECT_EQ(options->url(5665), "http://127.0.0.1:5665");
}

// The environment applies first, then the argument's non-empty keys; tag replaces the list and tags appends.
TEST(DashboardOptionsTest, ArgumentOverridesEnvironment) {
  const std::map<std::string, std::string> environment = {
      {"VEXA_WEB_DASHBOARD_PORT", "7000"},          {"VEXA_WEB_DASHBOARD_HOST", "0.0.0.0"},
      {"VEXA_WEB_DASHBOARD_PERIOD", "2s"},          {"VEXA_WEB_DASHBOARD_OPEN", "1"},
      {"VEXA_WEB_DASHBOARD_REPORT", "report.html"}, {"VEXA_WEB_DASHBOARD_TAGS", "a,b"},
  };
  auto options = read_dashboard_options(environment, "port=0&host=&period=5s&tag=scenario&tag=name&tags=x,y&open");
  ASSERT_TRUE(options) << options.error().message();
  EXPECT_EQ(options->port, 0);
  EXPECT_EQ(options->host, "0.0.0.0");
  EXPECT_EQ(options->period, 5s);
  // Only the text "true" opens from the environment; "open" alone does from the argument.
  EXPECT_TRUE(options->open);
  EXPECT_EQ(options->export_file, "report.html");
  EXPECT_EQ(options->tags, (std::vector<std::string>{"scenario", "name", "x", "y"}));

  auto environment_only = read_dashboard_options(environment, "");
  ASSERT_TRUE(environment_only);
  EXPECT_FALSE(environment_only->open);
  EXPECT_EQ(environment_only->tags, (std::vector<std::string>{"a", "b"}));
  auto exported = read_dashboard_options({}, "report=a.html&export=b%20c.html&record=events.json.gz");
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->export_file, "b c.html");
  EXPECT_EQ(exported->record_file, "events.json.gz");
}

// Bad values are errors of the creation, with the parser's message.
TEST(DashboardOptionsTest, RefusesBadValues) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"port=abc", "strconv.Atoi: parsing \"abc\": invalid syntax"},
      {"port=99999999999", "strconv.Atoi: parsing \"99999999999\": value out of range"},
      {"period=5", "invalid duration"},
      {"period=soon", "invalid duration"},
      {"host=%zz", "invalid URL escape \"%zz\""},
  };
  for (const auto& [argument, message] : cases) {
    auto options = read_dashboard_options({}, argument);
    ASSERT_FALSE(options) << argument;
    EXPECT_EQ(options.error().message(), message) << argument;
  }
  auto from_environment = read_dashboard_options({{"VEXA_WEB_DASHBOARD_PERIOD", "x"}}, "");
  ASSERT_FALSE(from_environment);
  EXPECT_EQ(from_environment.error().message(), "invalid duration");
}

// A host with ":" is bracketed in the address and URL; a negative port has no address.
TEST(DashboardOptionsTest, BracketsIpv6Hosts) {
  DashboardOptions options;
  options.host = "::1";
  options.port = 0;
  EXPECT_EQ(options.listen_address(), "[::1]:0");
  EXPECT_EQ(options.url(4321), "http://[::1]:4321");
  options.port = -1;
  EXPECT_EQ(options.listen_address(), "");
}

// A long plan stretches the period so that a test never has more than 2880 of them.
TEST(DashboardOptionsTest, StretchesThePeriodOfLongTests) {
  EXPECT_EQ(effective_period(10s, std::chrono::hours(20)), 30s);
  EXPECT_EQ(effective_period(10s, std::chrono::hours(8)), 10s);
  EXPECT_EQ(effective_period(10s, std::chrono::seconds(28801)), 20s);
  EXPECT_EQ(effective_period(10s, 0s), 10s);
}

}  // namespace
}  // namespace vexa::dashboard

/*
 * Checks how command-line text becomes typed options, and how runtime flags combine with
 * environment variables. Each test works in two stages: ParsedCommandLine lets CLI11 collect the
 * raw text, then read() on a flag set converts and validates it, returning either the options or
 * an error. The environment enters only through the map handed to the runtime flags' read().
 */
#include "config/option_flags.h"

#include <gtest/gtest.h>

#include "unit/config/config_fixture.h"

namespace vexa::config {
namespace {

using testing::ParsedCommandLine;

// Flags given become specified values; flags not given keep their defaults unspecified.
TEST(OptionFlags, GivenFlagsAreSpecified) {
  ParsedCommandLine command_line({"-u", "10", "--duration", "1500", "--stage", "10s:5", "-s", "20s:", "--tag", "a=1",
                                  "--tag", "a=2", "--system-tags", "url,method,bogus", "--http-debug", "--blacklist-ip",
                                  "10.0.0.0/8,fd00::/8", "--dns", "ttl=1m"});
  ASSERT_EQ(command_line.parse_error, "");
  auto options = command_line.option_flags.read();
  ASSERT_TRUE(options.has_value()) << options.error().message();
  EXPECT_EQ(options->vus, base::NullInt::of(10));
  // A duration without a unit counts as milliseconds, so "1500" is one and a half seconds.
  EXPECT_EQ(options->duration, base::NullDuration::of(std::chrono::milliseconds(1500)));
  ASSERT_EQ(options->stages->size(), 2u);
  // The stage "20s:" has nothing after its colon; the stage is kept with an unset target, which is
  // not the same as a target of 0.
  EXPECT_FALSE((*options->stages)[1].target.valid());
  // The tag "a" is given twice, and the later value replaces the earlier one.
  EXPECT_EQ(options->run_tags, (std::map<std::string, std::string>{{"a", "2"}}));
  // The unknown name "bogus" in the list is passed over; it does not make read() fail.
  EXPECT_TRUE(options->system_tags->has(metrics::SystemTag::url));
  EXPECT_TRUE(options->system_tags->has(metrics::SystemTag::method));
  EXPECT_FALSE(options->system_tags->has(metrics::SystemTag::status));
  // The flag stands without a value, directly before another flag, and then means "headers".
  EXPECT_EQ(options->http_debug, base::NullString::of("headers"));
  EXPECT_EQ(options->blacklist_ips->size(), 2u);
  EXPECT_TRUE(options->dns.ttl.valid());
  // The keys of the dns flag are independent: giving ttl leaves select unspecified.
  EXPECT_FALSE(options->dns.select.valid());
  EXPECT_FALSE(options->max_redirects.valid());
  EXPECT_EQ(options->max_redirects.value(), 10);
  EXPECT_FALSE(options->iterations.valid());
  EXPECT_FALSE(options->metric_samples_buffer_size.valid());
}

// Each bad flag value is refused with its message.
TEST(OptionFlags, BadValues) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Stages are counted from 0, so in the first case "10s:5" is stage 0 and the faulty ":10" is
  // stage 1. A tag without "=" is reported like one with nothing after it, as an empty value.
  const std::vector<Case> cases = {
      {{"--stage", "10s:5", "--stage", ":10"}, "stage 1 doesn't have a specified duration"},
      {{"--stage", "abc:5"}, "error for stage 0: "},
      {{"--tag", "a="}, "error parsing tag 'a=': invalid tag, empty value"},
      {{"--tag", "=b"}, "error parsing tag '=b': invalid tag, empty name"},
      {{"--tag", "novalue"}, "error parsing tag 'novalue': invalid tag, empty value"},
      {{"--summary-time-unit", "h"}, "invalid summary time unit 'h', use 's', 'ms' or 'us'"},
      {{"--blacklist-ip", "300.0.0.0/8"}, "error parsing blacklist-ip '300.0.0.0/8': "},
      {{"--vus", "many"}, "invalid argument \"many\" for \"--vus\" flag"},
      {{"--duration", "1d-1h"}, "invalid time format '1d-1h'"},
      {{"--summary-trend-stats", "avg,p(x)"}, "p(x)"},
      {{"--dns", "ttl"}, "no value for key ttl"},
  };
  for (const auto& test_case : cases) {
    ParsedCommandLine command_line(test_case.arguments);
    // Even "many" for a number passes this stage, because the flags keep their values as text; the
    // refusal has to come from read() below.
    ASSERT_EQ(command_line.parse_error, "");
    auto options = command_line.option_flags.read();
    ASSERT_FALSE(options.has_value()) << test_case.message;
    EXPECT_NE(options.error().message().find(test_case.message), std::string::npos) << options.error().message();
  }
}

// Runtime options: flags win over the environment, which fills what no flag gave.
TEST(RuntimeOptionFlags, FlagsEnvironmentAndErrors) {
  ParsedCommandLine command_line({"--env", "A=1", "-e", "B", "--summary-mode", "full"});
  // The summary mode is given on both sides and the flag's "full" wins, while the compatibility
  // mode has no flag and comes from the environment.
  auto options = command_line.runtime_flags.read(
      {{"VEXA_SUMMARY_MODE", "disabled"}, {"VEXA_COMPATIBILITY_MODE", "base"}, {"HOME", "/root"}});
  ASSERT_TRUE(options.has_value()) << options.error().message();
  EXPECT_EQ(options->summary_mode.value(), "full");
  EXPECT_EQ(options->compatibility_mode.value(), "base");
  EXPECT_EQ(options->env.at("A"), "1");
  // A name without "=" is accepted and defined with an empty value.
  EXPECT_EQ(options->env.at("B"), "");
  // HOME reaches the script's variables because the fixture builds these flags with the system
  // environment included.
  EXPECT_EQ(options->env.at("HOME"), "/root");

  struct Case {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string message;
  };
  // An environment value is checked even when a flag is given: "yes" is refused despite
  // --no-thresholds. Mode names are case-sensitive, so "Extended" fails where "extended" is
  // offered, and a variable name may not start with a digit.
  const std::vector<Case> cases = {
      {{"--env", "1X=2"}, {}, "invalid environment variable name '1X'"},
      {{"--no-thresholds"},
       {{"VEXA_NO_THRESHOLDS", "yes"}},
       "env var 'VEXA_NO_THRESHOLDS' is not a valid boolean value: "},
      {{"--compatibility-mode", "Extended"},
       {},
       "invalid compatibility mode \"Extended\". Use: \"extended\", \"base\", \"experimental_enhanced\""},
      {{}, {{"VEXA_SUMMARY_MODE", "short"}}, "invalid summary mode"},
  };
  for (const auto& test_case : cases) {
    ParsedCommandLine bad(test_case.arguments);
    auto read = bad.runtime_flags.read(test_case.environment);
    ASSERT_FALSE(read.has_value()) << test_case.message;
    EXPECT_NE(read.error().message().find(test_case.message), std::string::npos) << read.error().message();
  }
}

}  // namespace
}  // namespace vexa::config

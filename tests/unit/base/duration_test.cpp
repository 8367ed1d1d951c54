/*
 * Checks reading and printing of durations through tables of input and expected result, plus a few
 * direct calls. Text goes through parse_duration, which takes day prefixes and bare milliseconds,
 * or through the stricter parse_plain_duration; format_duration output must read back through the
 * strict one, and duration_from_json covers JSON values. Failures are compared by their whole
 * message, so a change of wording in the parser breaks these tests.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace vexa::base {
namespace {

using namespace std::chrono_literals;

struct ParseCase {
  std::string_view text;
  Duration expected;
};

// Duration text accepts bare milliseconds, day prefixes and ordinary unit sequences.
TEST(DurationTest, ParsesDurationText) {
  // A bare number counts milliseconds, so ".5" is 500us while ".5s" is 500ms. A leading minus
  // covers the day part and what follows: "-1d2h" is -(24h + 2h) = -26h. The last two rows are the
  // ends of the 64-bit nanosecond range; the negative end has a magnitude one larger than the
  // positive end, so it cannot be parsed as a positive value and then negated.
  const ParseCase cases[] = {
      {"1.5s", 1500ms},
      {"1d2h", 26h},
      {"1d", 24h},
      {"-1d", -24h},
      {"-1d2h", -26h},
      {"500", 500ms},
      {"1.5", 1500us},
      {"-250", -250ms},
      {".5", 500us},
      {"0", 0ns},
      {"1h30m", 90min},
      {"-1.5h", -90min},
      {"+2m", 2min},
      {"2h45m30.5s", 2h + 45min + 30500ms},
      {"1us", 1us},
      {"1\u00B5s", 1us},
      {"1\u03BCs", 1us},
      {"100ns", 100ns},
      {".5s", 500ms},
      {"1.000000001s", 1s + 1ns},
      {"9223372036854775807ns", Duration::max()},
      {"-9223372036854775808ns", Duration::min()},
  };
  for (const auto& [text, expected] : cases) {
    Result<Duration> parsed = parse_duration(text);
    // The assertion must stop the test here, because the next line dereferences the result.
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, expected) << text;
  }
}

struct ErrorCase {
  std::string_view text;
  std::string_view message;
};

// Malformed duration text fails with a message that quotes the input.
TEST(DurationTest, RejectsMalformedText) {
  // After a day prefix the error quotes just the remainder, so "1d1q" reports "1q". Overflow is an
  // error too: 106752 days is 9223372800 seconds, just above the limit of about 9223372036,
  // whereas 106751 days would still fit.
  const ErrorCase cases[] = {
      {"", R"(time: invalid duration "")"},
      {"abc", R"(time: invalid duration "abc")"},
      {"-", R"(time: invalid duration "-")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"1h2", R"(time: missing unit in duration "1h2")"},
      {".s", R"(time: invalid duration ".s")"},
      {"d", R"(time: invalid duration "d")"},
      {"1.5d", R"(time: invalid duration "1.5d")"},
      {"2h1d", R"(time: invalid duration "2h1d")"},
      {"1d1q", R"(time: unknown unit "q" in duration "1q")"},
      {"1d-2h", "invalid time format '1d-2h'"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"106752d", R"(time: invalid duration "106752d")"},
      {"99999999999999999999", R"(time: invalid duration "99999999999999999999")"},
  };
  for (const auto& [text, message] : cases) {
    Result<Duration> parsed = parse_duration(text);
    // The streamed count() is evaluated only if the assertion fails, which is when a value exists.
    ASSERT_FALSE(parsed) << text << " parsed as " << parsed->count();
    EXPECT_EQ(parsed.error().message(), message) << text;
  }
}

// The plain form used by stage text takes neither bare numbers nor days.
TEST(DurationTest, PlainFormNeedsUnits) {
  EXPECT_EQ(parse_plain_duration("30s").value(), 30s);
  EXPECT_EQ(parse_plain_duration("0").value(), 0ns);
  EXPECT_EQ(parse_plain_duration("-0").value(), 0ns);
  EXPECT_EQ(parse_plain_duration("500").error().message(), R"(time: missing unit in duration "500")");
  EXPECT_EQ(parse_plain_duration("1d").error().message(), R"(time: unknown unit "d" in duration "1d")");
}

// Printing uses hours-minutes-seconds form and the largest sub-second unit that stays at least 1.
TEST(DurationTest, FormatsHoursMinutesSeconds) {
  // Once hours appear, zero minutes and seconds are still written, as in "1h0m0s".
  const std::pair<Duration, std::string_view> cases[] = {
      {0ns, "0s"},
      {500ms, "500ms"},
      {1500ms, "1.5s"},
      {90s, "1m30s"},
      {1h, "1h0m0s"},
      {150min, "2h30m0s"},
      {1us, "1\u00B5s"},
      {1500us, "1.5ms"},
      {100ns, "100ns"},
      {1s + 1ns, "1.000000001s"},
      {-90s, "-1m30s"},
      {-1ns, "-1ns"},
      {Duration::min(), "-2562047h47m16.854775808s"},
      {Duration::max(), "2562047h47m16.854775807s"},
  };
  for (const auto& [duration, expected] : cases) {
    EXPECT_EQ(format_duration(duration), expected);
    // What is printed reads back as the same duration.
    EXPECT_EQ(parse_plain_duration(format_duration(duration)).value(), duration) << expected;
  }
}

// In JSON a duration is text or a number of milliseconds; other values are refused by their JSON form.
TEST(DurationTest, ReadsJson) {
  EXPECT_EQ(duration_from_json("1m").value(), 1min);
  EXPECT_EQ(duration_from_json("250").value(), 250ms);
  EXPECT_EQ(duration_from_json(1500).value(), 1500ms);
  EXPECT_EQ(duration_from_json(-100).value(), -100ms);
  EXPECT_EQ(duration_from_json(1.5).value(), 1500us);
  EXPECT_EQ(duration_from_json("abc").error().message(), R"(time: invalid duration "abc")");

  // The last two rows are numbers too large for the range. Read as a signed 64-bit integer, the
  // final one would turn into -1 and pass as -1ms.
  const std::pair<nlohmann::json, std::string_view> refused[] = {
      {true, "'true' is not a valid duration value"},
      {nullptr, "'null' is not a valid duration value"},
      {nlohmann::json::array({1}), "'[1]' is not a valid duration value"},
      {nlohmann::json{{"a", 1}}, R"('{"a":1}' is not a valid duration value)"},
      {1e300, "'1e+300' is not a valid duration value"},
      {std::numeric_limits<std::uint64_t>::max(), "'18446744073709551615' is not a valid duration value"},
  };
  for (const auto& [value, message] : refused) {
    Result<Duration> read = duration_from_json(value);
    ASSERT_FALSE(read) << value;
    EXPECT_EQ(read.error().message(), message);
  }
}

}  // namespace
}  // namespace vexa::base

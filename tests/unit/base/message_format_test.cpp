/*
 * Runs patterns with percent verbs through format_message and compares the text exactly. The first
 * test feeds a table of rows through format_with; the others call format_message directly, for
 * quoting and for arguments passed without braces. Wrong calls have a defined result too: a
 * missing or unfit argument shows up in the output as a %! marker instead of raising an error.
 */
#include "base/message_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vexa::base {
namespace {

using namespace std::chrono_literals;

struct FormatCase {
  std::string_view pattern;
  std::vector<MessageArg> args;
  std::string_view expected;
};

// The length of a braced list is fixed at compile time, so a vector has to be spread by its size.
// The default branch reads args[0] to args[2], so a longer row needs a new case.
std::string format_with(std::string_view pattern, const std::vector<MessageArg>& args) {
  // Up to three arguments cover every case of the table.
  switch (args.size()) {
    case 0: return format_message(pattern, {});
    case 1: return format_message(pattern, {args[0]});
    case 2: return format_message(pattern, {args[0], args[1]});
    default: return format_message(pattern, {args[0], args[1], args[2]});
  }
}

// Each verb renders its argument the way user-facing messages read.
TEST(MessageFormatTest, RendersVerbs) {
  // Surplus arguments are dropped, as with {1, 2} for one %d. A plain %v number is written out at
  // 1e6 and 0.0001 but takes an exponent at 1e21 and 0.00001. In %05d the sign counts towards the
  // width, so -42 gets two zeros: -0042. %T gives a text argument back as it stands, but names the
  // type of a number.
  const FormatCase cases[] = {
      {"accepts %d arg(s), received %d", {1, 0}, "accepts 1 arg(s), received 0"},
      {"%s", {"text"}, "text"},
      {"%s", {std::string("owned")}, "owned"},
      {"%s", {Error("boom")}, "boom"},
      {"%v", {Error("boom")}, "boom"},
      {"wrapped: %w", {Error("boom")}, "wrapped: boom"},
      {"%d", {std::int64_t{-9}}, "-9"},
      {"%d", {std::numeric_limits<std::uint64_t>::max()}, "18446744073709551615"},
      {"%v", {true}, "true"},
      {"%t", {false}, "false"},
      {"%v", {90s}, "1m30s"},
      {"%v", {500ms}, "500ms"},
      {"%v", {0s}, "0s"},
      {"%s", {2h}, "2h0m0s"},
      {"%v", {std::vector<int>{3, 7}}, "[3 7]"},
      {"%v", {std::vector<std::string>{"a b", "c"}}, "[a b c]"},
      {"%q", {std::vector<std::string>{"a", "b"}}, R"(["a" "b"])"},
      {"%v", {std::vector<int>{}}, "[]"},
      {"%v", {1.5}, "1.5"},
      {"%v", {1e6}, "1000000"},
      {"%v", {1e21}, "1e+21"},
      {"%v", {0.0001}, "0.0001"},
      {"%v", {0.00001}, "1e-05"},
      {"%v", {-2.0}, "-2"},
      {"%.2f", {1.235}, "1.24"},
      {"%.2f", {3}, "3.00"},
      {"%f", {1.5}, "1.500000"},
      {"%T", {"int64"}, "int64"},
      {"%T", {3}, "int"},
      {"100%%", {}, "100%"},
      {"%5d|%-5s|%05d", {42, "ab", -42}, "   42|ab   |-0042"},
      {"%d and %s", {1}, "1 and %!s(MISSING)"},
      {"%d", {1, 2}, "1"},
      {"%d", {"x"}, "%!d(string=x)"},
      {"%s", {7}, "%!s(int=7)"},
      {"%w", {"not an error"}, "%!w(string=not an error)"},
      {"ends with %", {1}, "ends with %!(NOVERB)"},
  };
  for (const auto& [pattern, args, expected] : cases) EXPECT_EQ(format_with(pattern, args), expected) << pattern;
}

// %q escapes quotes, backslashes, control characters and broken UTF-8 but keeps valid UTF-8.
TEST(MessageFormatTest, QuotesText) {
  EXPECT_EQ(format_message("%q", {"say \"hi\"\\\n\t\x01\x7f"}), R"("say \"hi\"\\\n\t\x01\x7f")");
  EXPECT_EQ(format_message("%q", {"h\u00E9llo \u4E16\U0001F600"}), "\"h\u00E9llo \u4E16\U0001F600\"");
  EXPECT_EQ(format_message("%q", {"a\xff\xc3"}), R"("a\xff\xc3")");
  // U+0085 is valid UTF-8 but a control character, so it is escaped by code point, not byte by
  // byte.
  EXPECT_EQ(format_message("%q", {"\u0085"}), R"("\u0085")");
  EXPECT_EQ(format_message("%q", {""}), R"("")");
}

// The variadic form takes arguments without braces.
TEST(MessageFormatTest, VariadicForm) {
  const std::string name = "vus";
  EXPECT_EQ(format_message("%s=%d after %v", name, 3, 1500ms), "vus=3 after 1.5s");
  EXPECT_EQ(format_message("no verbs"), "no verbs");
}

}  // namespace
}  // namespace vexa::base

/*
 * Checks how one configuration line is split into key, value and value form. Each table row is
 * parsed on its own, and the result is compared as a whole token list or as an exact error
 * message.
 */
#include "log/config_line.h"

#include <gtest/gtest.h>

namespace vexa::log {
namespace {

// Tokens split at commas, brackets keep commas, and keys and values keep their blanks.
TEST(ConfigLine, Tokens) {
  using Tokens = std::vector<ConfigToken>;
  struct Case {
    std::string line;
    Tokens expected;
  };
  // Only the first "=" separates key from value, so "a=b=c" gives "b=c". One comma at the end of
  // the line adds no token, whereas the doubled comma in the error table is an empty key.
  const std::vector<Case> cases = {
      {"", {}},
      {"file=./a.log", {{"file", "./a.log", ValueForm::plain}}},
      {"a=1,b=2,", {{"a", "1", ValueForm::plain}, {"b", "2", ValueForm::plain}}},
      {"a=[x,y],b= z ", {{"a", "x,y", ValueForm::bracketed}, {"b", " z ", ValueForm::plain}}},
      {"a=[x,y]", {{"a", "x,y", ValueForm::bracketed}}},
      {"a==b", {{"a", "=b", ValueForm::plain}}},
      {"a=b=c", {{"a", "b=c", ValueForm::plain}}},
  };
  for (const auto& test_case : cases) {
    auto tokens = parse_config_line(test_case.line);
    ASSERT_TRUE(tokens.has_value()) << test_case.line << ": " << tokens.error().message();
    EXPECT_EQ(*tokens, test_case.expected) << test_case.line;
  }
}

// Malformed lines fail with a message that names the key.
TEST(ConfigLine, Errors) {
  // When the line ends right after "=", the reported key still includes that sign, as in `a=`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"file", "key `file` with no value"},
      {"a=1,b", "key `b` with no value"},
      {"a=1,,b=2", "key `` with no value"},
      {"a=", "key `a=` with no value"},
      {"a=[x,y", "array value for key `a` didn't end"},
      {"a=[x]y,b=1", "there was no ',' after an array with key 'a'"},
  };
  for (const auto& [line, message] : cases) {
    auto tokens = parse_config_line(line);
    ASSERT_FALSE(tokens.has_value()) << line;
    EXPECT_EQ(tokens.error().message(), message) << line;
  }
}

}  // namespace
}  // namespace vexa::log

/*
 * Covers the pattern syntax and the lookup behind host-name lists. Patterns enter a HostnameTrie
 * from a list, a comma-separated text or JSON, and contains() answers with the pattern that
 * matched rather than a plain yes or no. The trie keeps two spellings: patterns() and the written
 * forms give back the user's letter case, while contains() reports the pattern in lower case.
 */
#include "net/hostname_trie.h"

#include <gtest/gtest.h>

#include "net/hostname_pattern.h"

namespace vexa::net {
namespace {

// Which texts are host-name and host patterns.
TEST(HostnamePatternTest, ValidatesPatterns) {
  // A star is accepted only at the very start, with or without a dot after it, and the empty text
  // counts as valid.
  for (const char* valid : {"example.com", "*.example.com", "*example.com", "*", "*.", "", "a", "a-b.c0", "EXAMPLE.Com",
                            "1.2.3.4", "xn--bcher-kva.example"}) {
    EXPECT_TRUE(is_valid_hostname_pattern(valid)) << valid;
  }
  for (const char* invalid : {"a.*.com", "**.com", "-a.com", "a-.com", "a..com", ".a.com", "a.com.", "a_b.com",
                              "a b.com", "example.com:80", "*.*"}) {
    EXPECT_FALSE(is_valid_hostname_pattern(invalid)) << invalid;
  }
  EXPECT_TRUE(is_valid_host_pattern("api.test:443"));
  // The port is checked by length and digits, not by range: 99999 passes though it exceeds 65535,
  // while the six digits of 123456 fail.
  EXPECT_TRUE(is_valid_host_pattern("*.api.test:99999"));
  EXPECT_TRUE(is_valid_host_pattern("api.test"));
  for (const char* invalid : {"api.test:", "api.test:123456", "api.test:8a", "api.test:80:80", "-x:80"}) {
    EXPECT_FALSE(is_valid_host_pattern(invalid)) << invalid;
  }
}

// Wildcard matching: exact beats wildcard, the longest wildcard wins, case is ignored.
TEST(HostnameTrieTest, MatchesWildcards) {
  const auto trie =
      HostnameTrie::from_patterns({"*.a.com", "*b.com", "exact.a.com", "*.deep.x.a.com", "Mixed.Case"}).value();
  struct Case {
    const char* name;
    std::optional<std::string> expected;
  };
  // The star in "*b.com" may stand for nothing, so "b.com" matches, but "*.a.com" needs the dot,
  // so "a.com" does not. An exact pattern does not cover names below it: "z.exact.a.com" falls
  // back to "*.a.com", as does "deep.x.a.com", which lacks the dot that its longer wildcard needs.
  for (const Case& c : {
           Case{"x.a.com", "*.a.com"},
           Case{"x.y.a.com", "*.a.com"},
           Case{"a.com", std::nullopt},
           Case{"exact.a.com", "exact.a.com"},
           Case{"EXACT.A.COM", "exact.a.com"},
           Case{"z.exact.a.com", "*.a.com"},
           Case{"q.deep.x.a.com", "*.deep.x.a.com"},
           Case{"deep.x.a.com", "*.a.com"},
           Case{"b.com", "*b.com"},
           Case{"bb.com", "*b.com"},
           Case{"x.b.com", "*b.com"},
           Case{"mixed.case", "mixed.case"},
           Case{"mixed.cases", std::nullopt},
           Case{"c.com", std::nullopt},
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(trie.contains(c.name), c.expected) << c.name;
  }

  const auto everything = HostnameTrie::from_patterns({"*", "special.test"}).value();
  EXPECT_EQ(everything.contains("anything.at.all"), "*");
  EXPECT_EQ(everything.contains("special.test"), "special.test");
  EXPECT_EQ(HostnameTrie().contains("a.com"), std::nullopt);
}

// The option's text and JSON forms, keeping the patterns as given, and the invalid-pattern message.
TEST(HostnameTrieTest, TextAndJsonForms) {
  auto from_text = HostnameTrie::from_text("*.Example.test, other.test");
  ASSERT_TRUE(from_text.has_value());
  EXPECT_EQ(from_text->patterns(), (std::vector<std::string>{"*.Example.test", "other.test"}));
  EXPECT_EQ(from_text->to_text(), "*.Example.test,other.test");
  EXPECT_EQ(from_text->contains("a.example.test"), "*.example.test");
  EXPECT_EQ(from_text->contains("example.test"), std::nullopt);

  const nlohmann::json written = *from_text;
  EXPECT_EQ(written.dump(), R"(["*.Example.test","other.test"])");
  auto from_json = HostnameTrie::from_json(written);
  ASSERT_TRUE(from_json.has_value());
  // The outer value() unwraps success and the inner optional tells whether the option was given,
  // so null reads as success with no trie.
  EXPECT_EQ(from_json->value(), *from_text);
  EXPECT_EQ(HostnameTrie::from_json(nullptr).value(), std::nullopt);

  // One bad entry fails the whole list, and the message names that entry alone.
  EXPECT_EQ(HostnameTrie::from_text("ok.test,bad_name.test").error().message(),
            "invalid hostname pattern 'bad_name.test'");
  EXPECT_EQ(HostnameTrie::from_json(nlohmann::json{"a.*"}).error().message(), "invalid hostname pattern 'a.*'");
  EXPECT_EQ(HostnameTrie::from_json(nlohmann::json{1}).error().message(), "'[1]' is not a valid blockHostnames value");
}

}  // namespace
}  // namespace vexa::net

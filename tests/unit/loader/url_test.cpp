/*
 * Checks URL parsing, printing, reference resolution and directory cutting by comparing exact
 * strings. Text enters through parse_url, which gives either a Url with its parts already escaped
 * or an error, while file_url starts from a plain path. The resolution and directory tests compare
 * the output of to_string, so a printing mistake shows up there too.
 */
#include "loader/url.h"

#include <gtest/gtest.h>

namespace vexa::loader {
namespace {

// Parsing splits the parts, escapes what may not appear literally and prints back a valid URL.
TEST(UrlTest, ParsesAndPrints) {
  // The blank in "a b" becomes "%20", while the "%20" already in the text is kept and not escaped
  // again to "%2520".
  const Url url = parse_url("HTTPS://user@example.com:8443/a b/c%20d.js?x=1 2#top").value();
  EXPECT_EQ(url.scheme, "https");
  EXPECT_EQ(url.authority, "user@example.com:8443");
  EXPECT_EQ(url.host(), "example.com:8443");
  EXPECT_EQ(url.path, "/a%20b/c%20d.js");
  EXPECT_EQ(url.query, "x=1%202");
  EXPECT_EQ(url.fragment, "top");
  EXPECT_EQ(url.to_string(), "https://user@example.com:8443/a%20b/c%20d.js?x=1%202#top");
  EXPECT_EQ(url.unescaped_path().value(), "/a b/c d.js");

  EXPECT_EQ(parse_url("file:///t/a.js")->to_string(), "file:///t/a.js");
  // A plain path has no query, fragment or escapes, so "%", "?" and "#" are all data here and
  // become "%25", "%3F" and "%23".
  EXPECT_EQ(file_url("/my dir/50%?#.js").to_string(), "file:///my%20dir/50%25%3F%23.js");
  EXPECT_EQ(file_url("/my dir/50%?#.js").unescaped_path().value(), "/my dir/50%?#.js");
}

// Malformed texts are errors that name the text, never crashes.
TEST(UrlTest, RejectsMalformedTexts) {
  // The quoted text in a message is itself escaped: the newline in the host is shown as a
  // backslash and an "n".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"./a%zz.js", "parse \"./a%zz.js\": invalid URL escape \"%zz\""},
      {"./a%2", "parse \"./a%2\": invalid URL escape \"%2\""},
      {"://x", "parse \"://x\": missing protocol scheme"},
      {"1a://x", "parse \"1a://x\": first path segment in URL cannot contain colon"},
      {"https://a\nb/", "parse \"https://a\\nb/\": invalid control character in URL"},
      {"https://a b/", "parse \"https://a b/\": invalid character in host name"},
  };
  for (const auto& [text, message] : cases) {
    const base::Result<Url> url = parse_url(text);
    ASSERT_FALSE(url) << text;
    EXPECT_EQ(url.error().message(), message);
  }
}

// Reference resolution follows RFC 3986, including its normal and abnormal examples.
TEST(UrlTest, ResolvesReferences) {
  // A relative path replaces what follows the last slash, so "g" swaps "d;p" for "g". An empty
  // reference or a bare fragment keeps the query "q", and "?y" replaces it.
  const Url base = parse_url("http://a/b/c/d;p?q").value();
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g..", "http://a/b/c/g.."},
      {"./../g", "http://a/b/g"},
      {"g/../h", "http://a/b/c/h"},
  };
  for (const auto& [reference, target] : cases) {
    EXPECT_EQ(base.resolve(parse_url(reference).value()).to_string(), target) << reference;
  }
}

// The directory of a URL ends after its last "/" and drops the query.
TEST(UrlTest, DirectoryCutsAfterLastSlash) {
  EXPECT_EQ(parse_url("https://h/x/y.js?v=2")->directory().to_string(), "https://h/x/");
  // An empty path has no slash to cut at and becomes "/".
  EXPECT_EQ(parse_url("https://h")->directory().to_string(), "https://h/");
  EXPECT_EQ(parse_url("file:///t/")->directory().to_string(), "file:///t/");
}

}  // namespace
}  // namespace vexa::loader

/*
 * Checks how an import specifier turns into a module URL. One table pairs a base and a specifier
 * with either the resolved URL or the exact error text, and a single loop parses the base, calls
 * resolve and compares whichever outcome the row names. The second test takes the two shorthand
 * hosts apart from the table and looks for fragments of their message instead of the full text.
 */
#include "loader/specifier.h"

#include <gtest/gtest.h>

namespace vexa::loader {
namespace {

struct ResolveCase {
  std::string_view base;
  std::string_view specifier;
  // The resolved URL, or the error message when `fails`.
  std::string_view expected;
  // Rows that resolve leave this out and so get false.
  bool fails = false;
};

// Specifiers resolve against the referring module's directory, or fail with the message for their kind.
TEST(SpecifierTest, ResolvesOrExplains) {
  const ResolveCase cases[] = {
      {"file:///t/", "./a.js", "file:///t/a.js"},
      {"file:///t", "./a.js", "file:///t/a.js"},
      {"file:///home/u/test/", "./lib/a.js", "file:///home/u/test/lib/a.js"},
      {"file:///home/u/test/", "../a.js", "file:///home/u/a.js"},
      {"file:///home/u/test/", "../../../../a.js", "file:///a.js"},
      {"file:///home/u/test/", "/opt/a.js", "file:///opt/a.js"},
      {"file:///t/", "./my lib/a.js", "file:///t/my%20lib/a.js"},
      {"https://cdn.test/lib/", "/opt/a.js", "https://cdn.test/opt/a.js"},
      {"https://cdn.test/lib/", "../b.js?v=2", "https://cdn.test/b.js?v=2"},
      {"https://cdn.test/lib/", "https://other.test/c.js", "https://other.test/c.js"},
      {"file:///t/", "https://cdn.test/c.js", "https://cdn.test/c.js"},
      {"file:///t/", "file:///etc/x.js", "file:///etc/x.js"},
      {"file:///t/", "", "local or remote path required", true},
      {"file:///t/", "lodash", "The moduleSpecifier \"lodash\" couldn't be recognised as something vexa supports.",
       true},
      {"file:///t/", "github.community/x.js",
       "The moduleSpecifier \"github.community/x.js\" couldn't be recognised as something vexa supports.", true},
      {"file:///t/", "http://cdn.test/a.js",
       "only supported schemes for imports are file and https, http://cdn.test/a.js has `http`", true},
      {"file:///t/", "ftp://cdn.test/a.js",
       "only supported schemes for imports are file and https, ftp://cdn.test/a.js has `ftp`", true},
      {"https://cdn.test/lib/", "file:///etc/x.js",
       "origin (https://cdn.test/lib/) not allowed to load local file: file:///etc/x.js", true},
      {"https://cdn.test/lib/", "FILE:///etc/x.js",
       "origin (https://cdn.test/lib/) not allowed to load local file: FILE:///etc/x.js", true},
      {"file:///t/", "./%zz.js", "parse \"./%zz.js\": invalid URL escape \"%zz\"", true},
  };
  for (const ResolveCase& test_case : cases) {
    const base::Result<Url> resolved = resolve(parse_url(test_case.base).value(), test_case.specifier);
    if (test_case.fails) {
      ASSERT_FALSE(resolved) << test_case.specifier;
      EXPECT_EQ(resolved.error().message(), test_case.expected);
    } else {
      // The error is read only when the assertion fails, because the streamed part is not
      // evaluated otherwise.
      ASSERT_TRUE(resolved) << test_case.specifier << ": " << resolved.error().message();
      EXPECT_EQ(resolved->to_string(), test_case.expected);
    }
  }
}

// The two legacy shorthands get their own message that asks for the full URL.
TEST(SpecifierTest, RejectsLegacyShorthands) {
  const Url base = parse_url("file:///t/").value();
  for (std::string_view specifier : {"cdnjs.com/libraries/Faker", "github.com/u/repo/lib.js"}) {
    const base::Result<Url> resolved = resolve(base, specifier);
    ASSERT_FALSE(resolved) << specifier;
    EXPECT_NE(resolved.error().message().find("'special' URLs are no longer supported"), std::string::npos);
    EXPECT_NE(resolved.error().message().find("full URL of the actual JavaScript file"), std::string::npos);
  }
}

}  // namespace
}  // namespace vexa::loader

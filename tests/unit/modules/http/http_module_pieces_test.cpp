#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "js/modules/http/form_body.h"
#include "js/modules/http/json_selector.h"
#include "js/modules/http/json_syntax_error.h"

namespace vexa::js::modules::http {
namespace {

// Dotted selectors pick keys, indices, counts, mapped sub-paths and wildcard keys; misses give nothing.
TEST(HttpModuleJsonSelector, PicksValuesByPath) {
  const auto document = base::OrderedJson::parse(
      R"({"a":{"b":[{"c":1},{"c":2,"d":"x"}]},"dotted.key":true,"name":"vexa","nick":"vx","list":[10,20,30]})");
  struct Case {
    std::string path;
    std::optional<std::string> expected;  // as JSON text; nothing for no match
  };
  const std::vector<Case> cases = {
      {"a.b.0.c", "1"},
      {"a.b.1.d", "\"x\""},
      {"a.b", R"([{"c":1},{"c":2,"d":"x"}])"},
      {"list.#", "3"},
      {"a.b.#.c", "[1,2]"},
      {"dotted\\.key", "true"},
      {"na*", "\"vexa\""},
      {"n?ck", "\"vx\""},
      {"a.b.2.c", std::nullopt},
      {"a.missing", std::nullopt},
      {"name.first", std::nullopt},
      {"list.x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& test : cases) {
    auto picked = select_json(document, test.path);
    if (!test.expected) {
      EXPECT_FALSE(picked) << test.path;
      continue;
    }
    ASSERT_TRUE(picked) << test.path;
    EXPECT_EQ(picked->dump(), *test.expected) << test.path;
  }
}

// The syntax error names the line and column of the byte that failed; a line feed there starts the next line.
TEST(HttpModuleJsonSyntaxError, NamesLineAndCharacter) {
  EXPECT_EQ(json_syntax_error_message("{\"a\":x}", 6, "bad"),
            "cannot parse json due to an error at line 1, character 6 , error: bad");
  EXPECT_EQ(json_syntax_error_message("{\n  \"a\": x}", 10, "bad"),
            "cannot parse json due to an error at line 2, character 8 , error: bad");
  EXPECT_EQ(json_syntax_error_message("{\"a\":1\n", 7, "bad"),
            "cannot parse json due to an error at line 2, character 1 , error: bad");
  const std::string described = describe_json_syntax_error("{\n  \"a\": nope}");
  EXPECT_EQ(described.rfind("cannot parse json due to an error at line 2, character ", 0), 0U) << described;
  EXPECT_EQ(describe_json_syntax_error("{\"fine\": [1, 2]}"), "");
}

// URL-encoded forms sort by key, keep a key's values in order and escape as query strings do.
TEST(HttpModuleFormBody, EncodesUrlForms) {
  const FormBody body = encode_url_form({{"b", "x y"}, {"a", "2"}, {"a", "1"}, {"c", "é&="}});
  EXPECT_EQ(body.content, "a=2&a=1&b=x+y&c=%C3%A9%26%3D");
  EXPECT_EQ(body.content_type, "application/x-www-form-urlencoded");
}

// Multipart forms write fields and files with escaped names and close with the final boundary.
TEST(HttpModuleFormBody, EncodesMultipartForms) {
  const std::string field = "value";
  const std::string file = "file bytes";
  std::vector<MultipartPart> parts = {
      {"field", {reinterpret_cast<const std::uint8_t*>(field.data()), field.size()}, false, {}, {}},
      {"up\"load", {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()}, true, "a\\b\".txt", "text/plain"},
  };
  const FormBody body = encode_multipart_form(parts, "BOUNDARY");
  EXPECT_EQ(body.content_type, "multipart/form-data; boundary=BOUNDARY");
  EXPECT_EQ(body.content,
            "--BOUNDARY\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\nvalue\r\n"
            "--BOUNDARY\r\nContent-Disposition: form-data; name=\"up\\\"load\"; filename=\"a\\\\b\\\".txt\"\r\n"
            "Content-Type: text/plain\r\n\r\nfile bytes\r\n--BOUNDARY--\r\n");
  auto first = new_multipart_boundary();
  auto second = new_multipart_boundary();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 60U);
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace vexa::js::modules::http

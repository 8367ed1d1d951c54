#include "base/json.h"

#include <gtest/gtest.h>

namespace vexa::base {
namespace {

// Invalid UTF-8 in a text is replaced by U+FFFD instead of failing the whole dump.
TEST(JsonTest, DumpReplacesInvalidUtf8) {
  const nlohmann::json value = {{"text",
                                 "a\xff"
                                 "b"}};
  EXPECT_EQ(dump_json(value),
            "{\"text\":\"a\xEF\xBF\xBD"
            "b\"}");
  EXPECT_EQ(dump_json(nlohmann::json::array({1, 2}), 1), "[\n 1,\n 2\n]");
}

// Parsing returns errors that say where the document broke; ordered documents keep key order.
TEST(JsonTest, ParseReportsErrors) {
  EXPECT_EQ(parse_json(R"({"b":1,"a":[true]})").value()["a"][0], true);

  Result<nlohmann::json> broken = parse_json(R"({"a": 1x})");
  ASSERT_FALSE(broken);
  const std::string& message = broken.error().message();
  EXPECT_TRUE(message.starts_with("invalid JSON at line 1, column 8 (byte 8): ")) << message;
  EXPECT_NE(message.find("invalid literal"), std::string::npos) << message;

  EXPECT_FALSE(parse_json(""));
  EXPECT_FALSE(parse_json("\"\xff\""));
  EXPECT_FALSE(parse_json("{} extra"));

  EXPECT_EQ(dump_json(parse_ordered_json(R"({"b":1,"a":2})").value()), R"({"b":1,"a":2})");
}

}  // namespace
}  // namespace vexa::base

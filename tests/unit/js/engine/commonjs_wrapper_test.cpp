#include "js/engine/commonjs_wrapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "js/engine/source_map.h"
#include "support/recording_logger.h"

namespace vexa::js {
namespace {

using test_support::RecordingLogger;

constexpr std::string_view k_inline_lead = "//# sourceMappingURL=data:application/json;base64,";

// The inline map of a text, decoded and parsed.
SourceMap inline_map_of(std::string_view text) {
  const auto comment = find_source_mapping_url(text);
  EXPECT_TRUE(comment.has_value());
  auto json = decode_inline_source_map(comment->url);
  EXPECT_TRUE(json.has_value());
  auto map = SourceMap::parse(*json);
  EXPECT_TRUE(map.has_value()) << map.error().message();
  return *map;
}

// Without a mapping comment, the source shares the header's line, so its lines stay as written.
TEST(CommonJsWrapperTest, KeepsLinesWithoutASourceMap) {
  RecordingLogger logger;
  const WrappedSource wrapped = wrap_commonjs("module.exports = 1;\nthrow 2;", "file:///a.js", logger);
  EXPECT_EQ(wrapped.text, "(function(module, exports){module.exports = 1;\nthrow 2;\n})\n");
  EXPECT_FALSE(wrapped.lines_moved);
  EXPECT_TRUE(logger.lines().empty());
}

// An external map comment moves the source to line 2 and leaves the text alone (its loader shifts it).
TEST(CommonJsWrapperTest, MovesLinesForAnExternalMap) {
  RecordingLogger logger;
  const std::string source = "a();\n//# sourceMappingURL=a.js.map";
  const WrappedSource wrapped = wrap_commonjs(source, "file:///a.js", logger);
  EXPECT_EQ(wrapped.text, "(function(module, exports){\n" + source + "\n})\n");
  EXPECT_TRUE(wrapped.lines_moved);
  EXPECT_TRUE(logger.lines().empty());
}

// An inline map (either form) is shifted with the source, so a position still maps to the same original line.
TEST(CommonJsWrapperTest, ShiftsAnInlineMap) {
  const std::string json = R"({"version":3,"sources":["a.ts"],"names":[],"mappings":"AAAA;AACA"})";
  for (const std::string& lead :
       {std::string(k_inline_lead), std::string("//# sourceMappingURL=data:application/json;charset=utf-8;base64,")}) {
    SCOPED_TRACE(lead);
    RecordingLogger logger;
    const std::string source = "a();\nb();\n" + lead + encode_base64(json) + "\r\n// after\n";
    const WrappedSource wrapped = wrap_commonjs(source, "file:///a.js", logger);
    EXPECT_TRUE(wrapped.lines_moved);
    EXPECT_TRUE(logger.lines().empty());
    EXPECT_TRUE(wrapped.text.starts_with("(function(module, exports){\na();\nb();\n" + std::string(k_inline_lead)));
    EXPECT_TRUE(wrapped.text.ends_with("\r\n// after\n\n})\n"));
    const SourceMap map = inline_map_of(wrapped.text);
    EXPECT_FALSE(map.lookup(1, 1).has_value());
    EXPECT_EQ(map.lookup(2, 1)->line, 1);
    EXPECT_EQ(map.lookup(3, 1)->line, 2);
  }
}

// A broken inline map gives one warning naming the file; the source is kept, still on line 2.
TEST(CommonJsWrapperTest, WarnsAndKeepsTheTextWhenTheInlineMapIsBroken) {
  for (const std::string& map_text :
       {std::string("@@@@"), encode_base64("{not json"), encode_base64(R"({"version":3,"mappings":1})")}) {
    SCOPED_TRACE(map_text);
    RecordingLogger logger;
    const std::string source = "a();\n" + std::string(k_inline_lead) + map_text;
    const WrappedSource wrapped = wrap_commonjs(source, "file:///a.js", logger);
    EXPECT_EQ(wrapped.text, "(function(module, exports){\n" + source + "\n})\n");
    EXPECT_TRUE(wrapped.lines_moved);
    ASSERT_EQ(logger.lines().size(), 1u);
    EXPECT_EQ(logger.lines()[0].level, base::LogLevel::warning);
    EXPECT_TRUE(logger.lines()[0].message.starts_with(
        "while parsing \"file:///a.js\", couldn't update its inline sourcemap which might lead to some line numbers "
        "being off: "))
        << logger.lines()[0].message;
    EXPECT_EQ(wrapped.warning, logger.lines()[0].message);
  }
}

}  // namespace
}  // namespace vexa::js

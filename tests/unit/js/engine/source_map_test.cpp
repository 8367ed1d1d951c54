#include "js/engine/source_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexa::js {
namespace {

// Written by hand: line 1 has two segments (the second names "foo"), line 2 is empty, line 3 ends
// in a segment without a source, line 4 starts at column 16 with multi-digit values, and line 5
// moves back with negative deltas.
constexpr std::string_view k_small_map = R"({
  "version": 3,
  "sources": ["a.ts"],
  "names": ["foo"],
  "sourcesContent": ["let foo = 1;\n"],
  "mappings": "AAAA,IAAIA;;AACA,EAAE,K;gBAgBA;AADD"
})";

struct LookupCase {
  int line;
  int column;
  std::optional<OriginalPosition> expected;
};

// Lookups take the segment at or before the column on the line, with 1-based lines and columns.
TEST(SourceMapTest, LooksUpTheSegmentAtOrBeforeTheColumn) {
  auto map = SourceMap::parse(k_small_map);
  ASSERT_TRUE(map.has_value()) << map.error().message();
  const LookupCase cases[] = {
      {1, 1, OriginalPosition{"a.ts", 1, 1, ""}},
      {1, 4, OriginalPosition{"a.ts", 1, 1, ""}},
      {1, 5, OriginalPosition{"a.ts", 1, 5, "foo"}},
      {1, 500, OriginalPosition{"a.ts", 1, 5, "foo"}},
      {2, 1, std::nullopt},
      {3, 1, OriginalPosition{"a.ts", 2, 5, ""}},
      {3, 3, OriginalPosition{"a.ts", 2, 7, ""}},
      {3, 8, std::nullopt},
      {4, 16, std::nullopt},
      {4, 17, OriginalPosition{"a.ts", 18, 7, ""}},
      {5, 1, OriginalPosition{"a.ts", 17, 6, ""}},
      {6, 1, std::nullopt},
      {0, 1, std::nullopt},
      {1, 0, std::nullopt},
  };
  for (const LookupCase& test_case : cases) {
    SCOPED_TRACE(testing::Message() << test_case.line << ":" << test_case.column);
    const auto found = map->lookup(test_case.line, test_case.column);
    ASSERT_EQ(found.has_value(), test_case.expected.has_value());
    if (!found) continue;
    EXPECT_EQ(found->source, test_case.expected->source);
    EXPECT_EQ(found->line, test_case.expected->line);
    EXPECT_EQ(found->column, test_case.expected->column);
    EXPECT_EQ(found->name, test_case.expected->name);
  }
  ASSERT_TRUE(map->source_content(0).has_value());
  EXPECT_EQ(*map->source_content(0), "let foo = 1;\n");
  EXPECT_FALSE(map->source_content(1).has_value());
}

// Segments written out of column order on a line are still found by column.
TEST(SourceMapTest, SortsUnorderedSegmentsOfALine) {
  // Column 4 -> original line 2, then column 0 -> original line 1.
  auto map = SourceMap::parse(R"({"version":3,"sources":["x.js"],"names":[],"mappings":"IACA,JADA"})");
  ASSERT_TRUE(map.has_value()) << map.error().message();
  EXPECT_EQ(map->lookup(1, 1)->line, 1);
  EXPECT_EQ(map->lookup(1, 5)->line, 2);
}

// "sourceRoot" goes in front of relative sources, not of full URLs; null sources become empty.
TEST(SourceMapTest, AppliesTheSourceRoot) {
  auto map = SourceMap::parse(
      R"({"version":3,"sourceRoot":"file:///src","sources":["b.js","https://x.test/c.js",null],"mappings":"AAAA,CCAA"})");
  ASSERT_TRUE(map.has_value()) << map.error().message();
  EXPECT_EQ(map->sources(), (std::vector<std::string>{"file:///src/b.js", "https://x.test/c.js", "file:///src/"}));
  EXPECT_EQ(map->lookup(1, 2)->source, "https://x.test/c.js");
}

struct BrokenCase {
  std::string_view json;
  std::string_view error_part;
};

// Broken maps fail with a message that says what is wrong, never a crash.
TEST(SourceMapTest, RejectsBrokenMaps) {
  const BrokenCase cases[] = {
      {"not json", "invalid source map: invalid JSON"},
      {"[]", "not a JSON object"},
      {R"({"sources":[],"mappings":""})", "missing \"version\""},
      {R"({"version":2,"sources":[],"mappings":""})", "unsupported version 2"},
      {R"({"version":3,"mappings":""})", "missing \"sources\""},
      {R"({"version":3,"sources":[1],"mappings":""})", "\"sources\" holds a value that is not text"},
      {R"({"version":3,"sources":[]})", "missing \"mappings\""},
      {R"({"version":3,"sources":[],"mappings":7})", "\"mappings\" is not text"},
      {R"({"version":3,"sources":["a"],"mappings":"AAAA;AA!A"})",
       "generated line 2, segment 1: \"!\" is not a base64 digit"},
      {R"({"version":3,"sources":["a"],"mappings":"AAA"})", "a segment has 3 fields"},
      {R"({"version":3,"sources":["a"],"mappings":"AAAAAA"})", "more than 5 fields"},
      {R"({"version":3,"sources":["a"],"mappings":"AAg"})", "a value ends in the middle"},
      {R"({"version":3,"sources":["a"],"mappings":"AAAA,CCAA"})", "segment 2: source index 1 is out of range"},
      {R"({"version":3,"sources":["a"],"names":[],"mappings":"AAAAA"})", "name index 0 is out of range"},
      {R"({"version":3,"sources":["a"],"mappings":"AAAD"})", "original line or column is out of range"},
      {R"({"version":3,"sources":["a"],"mappings":"gggggggggB"})", "a value is too large"},
      {R"({"version":3,"sections":[]})", "\"sections\" are not supported"},
  };
  for (const BrokenCase& test_case : cases) {
    SCOPED_TRACE(test_case.json);
    auto map = SourceMap::parse(test_case.json);
    ASSERT_FALSE(map.has_value());
    EXPECT_NE(map.error().message().find(test_case.error_part), std::string::npos) << map.error().message();
  }
}

// The last mapping comment is found, with its address trimmed of the line's trailing blanks.
TEST(SourceMappingUrlTest, FindsTheLastComment) {
  const std::string text = "a();\n//# sourceMappingURL=first.map\nb();\n//# sourceMappingURL=second.map \r\nc();";
  const auto comment = find_source_mapping_url(text);
  ASSERT_TRUE(comment.has_value());
  EXPECT_EQ(comment->url, "second.map");
  EXPECT_EQ(comment->comment_start, text.find("//# sourceMappingURL=second"));
  EXPECT_EQ(text[comment->comment_end], '\n');
  EXPECT_FALSE(find_source_mapping_url("a();\n// sourceMappingURL=x.map").has_value());
}

// Both inline map forms are decoded; other addresses and broken base64 are refused.
TEST(SourceMappingUrlTest, DecodesInlineMaps) {
  const std::string json = R"({"version":3})";
  const std::string encoded = encode_base64(json);
  for (const std::string prefix : {"data:application/json;base64,", "data:application/json;charset=utf-8;base64,"}) {
    SCOPED_TRACE(prefix);
    EXPECT_TRUE(is_inline_source_map_url(prefix + encoded));
    auto decoded = decode_inline_source_map(prefix + encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(*decoded, json);
  }
  EXPECT_FALSE(is_inline_source_map_url("file.js.map"));
  EXPECT_FALSE(is_inline_source_map_url("data:application/json,{}"));
  EXPECT_FALSE(decode_inline_source_map("file.js.map").has_value());
  auto broken = decode_inline_source_map("data:application/json;base64,e30*");
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().message().find("invalid inline source map: invalid base64"), std::string::npos);
}

// Base64 round-trips every tail length; padding may be left out on decoding, a wrong length may not.
TEST(SourceMappingUrlTest, Base64RoundTrips) {
  for (const std::string_view bytes : {"", "a", "ab", "abc", "abcd", "\xff\x00\x10"}) {
    auto decoded = decode_base64(encode_base64(bytes));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytes);
  }
  EXPECT_EQ(encode_base64("ab"), "YWI=");
  EXPECT_EQ(decode_base64("YWI").value(), "ab");
  EXPECT_FALSE(decode_base64("YWJjZ").has_value());
  EXPECT_FALSE(decode_base64("YW=I").has_value());
}

// An inline map is split off with its comment line; the rest of the text stays as it was.
TEST(SourceMappingUrlTest, SplitsAnInlineMapOff) {
  const std::string json = R"({"version":3,"sources":[],"mappings":""})";
  auto split = split_inline_source_map("let a = 1;\n//# sourceMappingURL=data:application/json;base64," +
                                       encode_base64(json) + "\n");
  ASSERT_TRUE(split.has_value()) << split.error().message();
  EXPECT_EQ(split->code, "let a = 1;\n");
  EXPECT_EQ(split->source_map, json);

  auto external = split_inline_source_map("let a = 1;\n//# sourceMappingURL=a.js.map\n");
  ASSERT_TRUE(external.has_value());
  EXPECT_EQ(external->code, "let a = 1;\n//# sourceMappingURL=a.js.map\n");
  EXPECT_TRUE(external->source_map.empty());

  EXPECT_FALSE(split_inline_source_map("x\n//# sourceMappingURL=data:application/json;base64,@@").has_value());
}

struct ShiftCase {
  std::string_view input;
  std::optional<std::string_view> output;  // nothing: the shift fails
};

// The shift puts ";" before text mappings, keeps the key order, leaves maps without mappings alone.
TEST(ShiftSourceMapTest, ShiftsMappingsByOneLine) {
  const ShiftCase cases[] = {
      {R"({"version":3,"mappings":"AAAA;AACA","names":[]})", R"({"version":3,"mappings":";AAAA;AACA","names":[]})"},
      {R"({"version":3,"mappings":""})", R"({"version":3,"mappings":";"})"},
      {R"({ "version": 3, "sources": [] })", R"({ "version": 3, "sources": [] })"},
      {R"({"version":3,"mappings":["AAAA"]})", std::nullopt},
      {R"({"version":3,"mappings":null})", std::nullopt},
  };
  for (const ShiftCase& test_case : cases) {
    SCOPED_TRACE(test_case.input);
    auto shifted = shift_source_map_by_one_line(test_case.input);
    if (!test_case.output) {
      ASSERT_FALSE(shifted.has_value());
      EXPECT_EQ(shifted.error().message(), "missing \"mappings\" in sourcemap");
      continue;
    }
    ASSERT_TRUE(shifted.has_value()) << shifted.error().message();
    EXPECT_EQ(*shifted, *test_case.output);
  }
  EXPECT_FALSE(shift_source_map_by_one_line("{").has_value());
}

// After the shift, what was generated line 1 is found on line 2.
TEST(ShiftSourceMapTest, ShiftedMapLooksUpOneLineLower) {
  auto shifted = shift_source_map_by_one_line(k_small_map);
  ASSERT_TRUE(shifted.has_value());
  auto map = SourceMap::parse(*shifted);
  ASSERT_TRUE(map.has_value()) << map.error().message();
  EXPECT_FALSE(map->lookup(1, 5).has_value());
  EXPECT_EQ(map->lookup(2, 5)->name, "foo");
}

}  // namespace
}  // namespace vexa::js

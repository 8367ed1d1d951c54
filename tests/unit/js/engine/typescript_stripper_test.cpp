#include "js/engine/typescript_stripper.h"

#include <gtest/gtest.h>

#include <string>

#include "js/engine/source_map.h"

namespace vexa::js {
namespace {

constexpr std::string_view k_typescript = R"(import "./side-effect";
import { Options } from "./types";
import type { Other } from "./other";

interface Point {
  x: number;
  y: number;
}

export default function (p: Point, o?: Options): number {
  const sum: number = p.x + p.y;
  return sum;
}
)";

// 1-based line of the first line of a text that contains a part.
int line_containing(std::string_view text, std::string_view part) {
  const std::size_t found = text.find(part);
  if (found == std::string_view::npos) return 0;
  int line = 1;
  for (std::size_t index = 0; index < found; ++index) line += text[index] == '\n' ? 1 : 0;
  return line;
}

// Types go, an import used only as a type stays as a bare import, and the map leads back to the TS lines.
TEST(TypeScriptStripperTest, StripsTypesAndMapsBack) {
  auto stripped = strip_types(k_typescript, "file:///script.ts");
  ASSERT_TRUE(stripped.has_value()) << stripped.error().message();
  const std::string& code = stripped->code;
  EXPECT_EQ(code.find("interface"), std::string::npos) << code;
  EXPECT_EQ(code.find(": number"), std::string::npos) << code;
  EXPECT_EQ(code.find("./other"), std::string::npos) << code;
  EXPECT_NE(code.find("import \"./side-effect\";"), std::string::npos) << code;
  EXPECT_NE(code.find("import \"./types\";"), std::string::npos) << code;
  EXPECT_EQ(code.find("sourceMappingURL"), std::string::npos) << code;

  auto map = SourceMap::parse(stripped->source_map);
  ASSERT_TRUE(map.has_value()) << map.error().message();
  const int generated_line = line_containing(code, "return sum;");
  ASSERT_GT(generated_line, 0);
  const auto original = map->lookup(generated_line, 3);
  ASSERT_TRUE(original.has_value());
  EXPECT_EQ(original->source, "file:///script.ts");
  EXPECT_EQ(original->line, line_containing(k_typescript, "return sum;"));
}

// A syntax error names the file, line and (1-based) column in its message and as fields.
TEST(TypeScriptStripperTest, ReportsSyntaxErrorsWithTheirPosition) {
  std::optional<SyntaxErrorPosition> position;
  auto stripped = strip_types("let a: number = 1;\nlet b = ;\n", "file:///dir/b.ts", {}, &position);
  ASSERT_FALSE(stripped.has_value());
  EXPECT_EQ(stripped.error().message(), "file:///dir/b.ts:2:9: Unexpected \";\"");
  ASSERT_TRUE(position.has_value());
  EXPECT_EQ(position->file, "file:///dir/b.ts");
  EXPECT_EQ(position->line, 2);
  EXPECT_EQ(position->column, 9);
}

// Without the esbuild program the error says what is missing.
TEST(TypeScriptStripperTest, NamesAMissingEsbuild) {
  TypeStripperOptions options;
  options.esbuild_program = "/nonexistent/esbuild";
  auto stripped = strip_types("let a: number = 1;", "file:///a.ts", options);
  ASSERT_FALSE(stripped.has_value());
  EXPECT_NE(stripped.error().message().find("needs the esbuild program: could not start \"/nonexistent/esbuild\""),
            std::string::npos)
      << stripped.error().message();
}

struct ErrorOutputCase {
  std::string_view standard_error;
  std::string_view text;
  std::optional<SyntaxErrorPosition> position;
};

// Both of esbuild's error layouts are read; file names may hold colons, and a location may be missing.
TEST(TypeScriptStripperTest, ParsesEsbuildErrorOutput) {
  const ErrorOutputCase cases[] = {
      {"\xe2\x9c\x98 [ERROR] Unexpected \";\"\n\n    file:///b.ts:2:8:\n      2 \xe2\x94\x82 let b = ;\n\n1 error\n",
       "Unexpected \";\"", SyntaxErrorPosition{"file:///b.ts", 2, 9}},
      {"\xe2\x9c\x98 [ERROR] Cannot read tsconfig\n\n1 error\n", "Cannot read tsconfig", std::nullopt},
      {"C:\\x:y.ts:10:0: ERROR: Expected \";\" but found \"}\"\n", "Expected \";\" but found \"}\"",
       SyntaxErrorPosition{"C:\\x:y.ts", 10, 1}},
  };
  for (const ErrorOutputCase& test_case : cases) {
    SCOPED_TRACE(test_case.standard_error);
    const auto errors = parse_esbuild_errors(test_case.standard_error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, test_case.text);
    ASSERT_EQ(errors[0].position.has_value(), test_case.position.has_value());
    if (!test_case.position) continue;
    EXPECT_EQ(errors[0].position->file, test_case.position->file);
    EXPECT_EQ(errors[0].position->line, test_case.position->line);
    EXPECT_EQ(errors[0].position->column, test_case.position->column);
  }
  EXPECT_TRUE(parse_esbuild_errors("").empty());
}

}  // namespace
}  // namespace vexa::js

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace vexa::js {

struct StrippedSource {
  std::string code;
  // The JSON of the map from the code back to the TypeScript text.
  std::string source_map;
};

// Where a syntax error is. line counts from 1; column counts from 1 too (esbuild reports it from 0
// and in bytes; we add one so that it reads like stack-trace positions).
struct SyntaxErrorPosition {
  std::string file;
  int line = 0;
  int column = 0;
};

// One error that esbuild wrote on its standard error.
struct TranspilerError {
  std::string text;
  std::optional<SyntaxErrorPosition> position;
};

struct TypeStripperOptions {
  // Looked up on PATH unless it holds a "/".
  std::string esbuild_program = "esbuild";
  base::Duration timeout = std::chrono::seconds(60);
};

// Removes TypeScript's types by running esbuild with the text on its standard input. The file name
// names the source in the map and in errors. Imports used only as types stay as imports for their
// side effects. A syntax error fails with the message "FILE:LINE:COLUMN: TEXT" (just "TEXT" when
// esbuild gave no location); when error_position is given, it receives that position as fields.
base::Result<StrippedSource> strip_types(std::string_view source_text, std::string_view file_name,
                                         const TypeStripperOptions& options = {},
                                         std::optional<SyntaxErrorPosition>* error_position = nullptr);

// The errors in esbuild's standard error, in order. Reads both its framed form
// ("✘ [ERROR] text" with "    file:line:col:" a few lines below) and the one-line form
// "file:line:col: ERROR: text".
std::vector<TranspilerError> parse_esbuild_errors(std::string_view standard_error);

}  // namespace vexa::js

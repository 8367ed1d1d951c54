#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/json.h"
#include "js/engine/js_lock.h"

namespace vexa::js::modules::csv {

// How a CSV file is read. Line numbers count the lines read from the start of the file, from 0;
// `to_line` is inclusive.
struct ParserOptions {
  char delimiter = ',';
  bool skip_first_line = false;
  std::optional<std::int64_t> from_line;
  std::optional<std::int64_t> to_line;
  // Records as objects keyed by the first line's column names.
  bool as_objects = false;

  // {"asObjects", "delimiter", "fromLine", "skipFirstLine", "toLine"} in that order, an unset line as null.
  base::OrderedJson to_json() const;
};

// The options a script gave as an object (`delimiter`, `skipFirstLine`, `fromLine`, `toLine`,
// `asObjects`); keys left out or undefined keep their defaults.
base::Result<ParserOptions> read_parser_options(JsLock& js, v8::Local<v8::Value> value);

}  // namespace vexa::js::modules::csv

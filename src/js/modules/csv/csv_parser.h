#pragma once

#include <memory>

#include "base/error.h"
#include "js/engine/binding.h"
#include "js/modules/csv/csv_reader.h"

namespace vexa::js::modules::csv {

// What `new Parser(file, options)` gives: next() promises the next record as {done, value}. The
// reader is not locked: a call made before the previous promise settled gets records in any order.
class CsvParser {
 public:
  explicit CsvParser(std::shared_ptr<CsvReader> reader) : m_reader(std::move(reader)) {}

  base::Result<v8::Local<v8::Value>> next(JsLock& js, const Arguments& arguments);

  static void bind(ClassBuilder<CsvParser>& builder) { builder.name("Parser").method<&CsvParser::next>("next"); }

 private:
  std::shared_ptr<CsvReader> m_reader;
};

// A record as the script sees it: an array of texts, or an object from column name to text when
// the header is not empty.
base::Result<v8::Local<v8::Value>> record_value(JsLock& js, const std::vector<std::string>& header,
                                                const std::vector<std::string>& fields);

}  // namespace vexa::js::modules::csv

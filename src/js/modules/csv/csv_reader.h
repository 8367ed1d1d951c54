#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "js/modules/csv/csv_record_reader.h"
#include "js/modules/csv/parser_options.h"
#include "js/modules/fs/file_reader.h"

namespace vexa::js::modules::csv {

// The records of a file under the parser options: lines skipped before `fromLine` (or the first
// with `skipFirstLine`), the end after `toLine`, and with `asObjects` the first line as the
// header. It reads on from the file's position and moves it, a buffer ahead of what it gave.
class CsvReader {
 public:
  // Checks the options and reads the header or the skipped lines.
  static base::Result<std::shared_ptr<CsvReader>> create(std::shared_ptr<fs::FileReader> file,
                                                         const ParserOptions& options);

  // The next record's fields, or nothing at the end; with `asObjects` it must have as many fields
  // as the header.
  base::Result<std::optional<std::vector<std::string>>> read();
  // The next record as JSON: a list of texts, or an object from column name to text.
  base::Result<std::optional<base::OrderedJson>> read_json();

  // The column names; empty unless `asObjects` is on.
  const std::vector<std::string>& header() const { return m_header; }
  const ParserOptions& options() const { return m_options; }

  CsvReader(std::shared_ptr<fs::FileReader> file, const ParserOptions& options);

 private:
  // A record of the data, counted as one line read.
  base::Result<std::optional<std::vector<std::string>>> read_line();

  std::shared_ptr<fs::FileReader> m_file;
  ParserOptions m_options;
  CsvRecordReader m_records;
  std::atomic<std::int64_t> m_line{0};
  std::vector<std::string> m_header;
};

}  // namespace vexa::js::modules::csv

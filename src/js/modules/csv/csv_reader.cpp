/*
 * Applies the line range and header options on top of a plain record reader. Creation validates
 * the options, then consumes the header or the skipped records, so the first read() already stands
 * at the first record to give. Records are taken through read_line(), whose count drives both the
 * fromLine loop and the toLine limit. read_json() builds on read() and relies on its length check.
 */
#include "js/modules/csv/csv_reader.h"

#include <utility>

#include "base/message_format.h"

namespace vexa::js::modules::csv {

namespace {

// What a skipped or header line that is not there reads as.
constexpr std::string_view k_end_of_file = "EOF";

// Runs before anything is read, so refused options leave the file's position alone. A fromLine of
// 0 passes beside asObjects because it skips nothing and the first record is still there to be the
// header.
base::Status check_options(const ParserOptions& options) {
  if (options.as_objects && options.skip_first_line) {
    return base::fail("the 'header' option cannot be enabled when 'skipFirstLine' is true");
  }
  if (options.as_objects && options.from_line && *options.from_line > 0) {
    return base::fail("the 'header' option cannot be enabled when 'fromLine' is set to a value greater than 0");
  }
  if (options.from_line && *options.from_line < 0) {
    return base::fail(
        base::format_message("the 'fromLine' option must be greater than or equal to 0; got %d", *options.from_line));
  }
  if (options.to_line && *options.to_line < 0) {
    return base::fail(
        base::format_message("the 'toLine' option must be greater than or equal to 0; got %d", *options.to_line));
  }
  // A range of one line (fromLine equal to toLine) is a range like any other.
  if (options.from_line && options.to_line && *options.from_line > *options.to_line) {
    return base::fail(
        base::format_message("the 'fromLine' option must be less than the 'toLine' option; got 'fromLine': %d, "
                             "'toLine': %d",
                             *options.from_line, *options.to_line));
  }
  // Either would make every record ambiguous.
  if (options.delimiter == '"' || options.delimiter == '\r' || options.delimiter == '\n') {
    return base::fail("the delimiter cannot be a quote or a line break");
  }
  return {};
}

}  // namespace

// The callback copies m_file, not the parameter, which has been moved from by then. This needs
// m_file declared before m_records, since members are initialized in declaration order.
CsvReader::CsvReader(std::shared_ptr<fs::FileReader> file, const ParserOptions& options)
    : m_file(std::move(file)),
      m_options(options),
      m_records([file = m_file](std::span<std::uint8_t> into) { return file->read(into).count; }, options.delimiter) {}

base::Result<std::shared_ptr<CsvReader>> CsvReader::create(std::shared_ptr<fs::FileReader> file,
                                                           const ParserOptions& options) {
  VEXA_TRY(check_options(options));
  if (!file) return base::fail("the reader cannot be nil");
  auto reader = std::make_shared<CsvReader>(std::move(file), options);
  // Every line taken here counts, so `toLine` stays a line number of the file.
  auto take_line = [&]() -> base::Result<std::vector<std::string>> {
    auto line = reader->read_line();
    if (!line) return base::fail(std::move(line).error());
    // The end of the data is a failure here because a line that was asked for is missing: an empty
    // file with asObjects fails with this as the reason.
    if (!*line) return base::fail(std::string(k_end_of_file));
    return std::move(**line);
  };
  // A fromLine above 0 already drops the first record, so skipFirstLine has nothing to add then.
  const bool skips_lines = options.from_line && *options.from_line > 0;
  if (options.as_objects) {
    auto header = take_line();
    if (!header) return base::fail(base::format_message("failed to read the first line; reason: %w", header.error()));
    reader->m_header = std::move(*header);
  } else if (options.skip_first_line && !skips_lines) {
    if (auto skipped = take_line(); !skipped) {
      return base::fail(base::format_message("failed to skip the first line; reason: %w", skipped.error()));
    }
  }
  if (skips_lines) {
    // With fromLine 2, records 0 and 1 are taken, the count reaches 2 and the loop stops, so the
    // next read gives record 2.
    while (reader->m_line.load() < *options.from_line) {
      if (auto skipped = take_line(); !skipped) {
        return base::fail(base::format_message("failed to skip lines until line %d; reason: %w", *options.from_line,
                                               skipped.error()));
      }
    }
  }
  return reader;
}

base::Result<std::optional<std::vector<std::string>>> CsvReader::read_line() {
  auto record = m_records.read_record();
  // The end of the data and errors leave the count as it was.
  if (record && *record) m_line.fetch_add(1);
  return record;
}

base::Result<std::optional<std::vector<std::string>>> CsvReader::read() {
  // The count equals the number of the record about to be read. With toLine 2, records 0, 1 and 2
  // pass at counts 0, 1 and 2, and count 3 ends the reading.
  if (m_options.to_line && *m_options.to_line > 0 && m_line.load() > *m_options.to_line) return std::nullopt;
  auto record = read_line();
  if (!record || !*record || !m_options.as_objects) return record;
  // A header taken by create() has at least one field, so this catches a reader built directly
  // through the public constructor.
  if (m_header.empty()) return base::fail("the 'asObjects' option is enabled, but no header was found");
  // The record is already taken and counted at this point, so a call after this error goes on with
  // the following record.
  if ((*record)->size() != m_header.size()) {
    return base::fail(base::format_message("record length (%d) doesn't match header length (%d)", (*record)->size(),
                                           m_header.size()));
  }
  return record;
}

base::Result<std::optional<base::OrderedJson>> CsvReader::read_json() {
  auto record = read();
  if (!record) return base::fail(std::move(record).error());
  if (!*record) return std::nullopt;
  if (!m_options.as_objects) return base::OrderedJson(std::move(**record));
  base::OrderedJson object = base::OrderedJson::object();
  // Indexing the record by the header's positions is valid because read() has matched the two
  // lengths. A repeated column name keeps its last value: header a,a with record 1,2 gives {"a":
  // "2"}.
  for (std::size_t index = 0; index < m_header.size(); ++index) object[m_header[index]] = std::move((**record)[index]);
  return object;
}

}  // namespace vexa::js::modules::csv

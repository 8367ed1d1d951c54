/*
 * Splits a byte stream into records while looking one byte ahead. Only peek_byte() refills the
 * buffer, next_byte() takes bytes and counts line feeds, and read_record() decides from these
 * where fields and records end. The buffer position lives on between calls, so each read_record()
 * resumes where the last one stopped.
 */
#include "js/modules/csv/csv_record_reader.h"

#include <utility>

#include "base/message_format.h"

namespace vexa::js::modules::csv {

namespace {

// Lies outside 0 to 255, so no data byte can be mistaken for the end; this is why the byte methods
// return int.
constexpr int k_end = -1;
constexpr int k_quote = '"';

}  // namespace

CsvRecordReader::CsvRecordReader(ByteSource source, char delimiter)
    : m_source(std::move(source)), m_delimiter(delimiter), m_buffer(k_buffer_size) {}

int CsvRecordReader::peek_byte() {
  // Refilling waits until the whole buffer is taken, as the source overwrites it from the start.
  // Both positions begin at 0, so the first call fills it.
  if (m_position == m_end) {
    // Once the source has given 0 bytes it is not asked again.
    if (m_exhausted) return k_end;
    m_position = 0;
    m_end = m_source(m_buffer);
    if (m_end == 0) {
      m_exhausted = true;
      return k_end;
    }
  }
  return m_buffer[m_position];
}

int CsvRecordReader::next_byte() {
  const int byte = peek_byte();
  if (byte != k_end) {
    ++m_position;
    if (byte == '\n') ++m_line;
  }
  return byte;
}

// Call it only after the CR has been taken. The pair may straddle two buffers, since the peek
// refills when needed.
bool CsvRecordReader::take_line_feed_after_carriage_return() {
  if (peek_byte() != '\n') return false;
  next_byte();
  return true;
}

base::Result<std::optional<std::vector<std::string>>> CsvRecordReader::read_record() {
  std::string field;
  // Empty lines (LF or CRLF alone) hold no record.
  while (true) {
    const int byte = peek_byte();
    if (byte == k_end) return std::nullopt;
    if (byte == '\n') {
      next_byte();
      continue;
    }
    if (byte != '\r') break;
    next_byte();
    if (take_line_feed_after_carriage_return()) continue;
    // A CR on its own is data: the record's first field starts with it, unquoted.
    field.push_back('\r');
    break;
  }

  // Bytes arrive as 0 to 255, so a delimiter above 127 would never match as a negative char.
  const auto delimiter = static_cast<unsigned char>(m_delimiter);
  std::vector<std::string> fields;
  while (true) {
    // At the start of a field.
    if (field.empty() && peek_byte() == k_quote) {
      // Kept from before the content, because line breaks inside the quotes advance m_line.
      const std::size_t opened_on = m_line;
      next_byte();
      while (true) {
        const int byte = next_byte();
        if (byte == k_end) {
          return base::fail(base::format_message("line %d: a quoted field is not closed", opened_on));
        }
        if (byte != k_quote) {
          field.push_back(static_cast<char>(byte));
          continue;
        }
        // Two quotes stand for one: "a""b" reads as a"b. A single quote closes the field.
        if (peek_byte() == k_quote) {
          next_byte();
          field.push_back('"');
          continue;
        }
        break;
      }
      // After the closing quote only a delimiter or the end of the record may come.
      const int after = next_byte();
      if (after == delimiter) {
        fields.push_back(std::move(field));
        field.clear();
        continue;
      }
      if (after == k_end || after == '\n' || (after == '\r' && take_line_feed_after_carriage_return())) {
        fields.push_back(std::move(field));
        return fields;
      }
      return base::fail(base::format_message("line %d: unexpected %q after the closing quote of a field", m_line,
                                             std::string(1, static_cast<char>(after))));
    }
    while (true) {
      const int byte = next_byte();
      if (byte == delimiter) break;
      // A CR without an LF falls through and is kept as data. After a trailing delimiter the field
      // is still empty here, so a line of a, gives two fields, the second empty.
      if (byte == k_end || byte == '\n' || (byte == '\r' && take_line_feed_after_carriage_return())) {
        fields.push_back(std::move(field));
        return fields;
      }
      field.push_back(static_cast<char>(byte));
    }
    fields.push_back(std::move(field));
    // A moved-from string has no guaranteed content, and the check for an opening quote needs it
    // empty.
    field.clear();
  }
}

}  // namespace vexa::js::modules::csv

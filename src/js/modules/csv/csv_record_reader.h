#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace vexa::js::modules::csv {

// Fills the span from the start with the next bytes of the data; 0 at the end.
using ByteSource = std::function<std::size_t(std::span<std::uint8_t>)>;

// Reads CSV records (RFC 4180) from a byte source through a buffer of 4096 bytes: fields split by
// a one-byte delimiter, records ended by LF or CRLF (the last one may have no end), quoted fields
// holding delimiters, line breaks (kept as they are) and doubled quotes. Empty lines hold no
// record and are passed over. A quote inside an unquoted field is an ordinary character; text
// after a closing quote other than a delimiter or a line end, and a quote never closed, are errors.
class CsvRecordReader {
 public:
  static constexpr std::size_t k_buffer_size = 4096;

  CsvRecordReader(ByteSource source, char delimiter);

  // The next record's fields, or nothing at the end of the data.
  base::Result<std::optional<std::vector<std::string>>> read_record();

 private:
  // The next byte, or -1 at the end of the data.
  int next_byte();
  // The next byte without taking it, or -1 at the end of the data.
  int peek_byte();
  // Takes an LF after a CR just read; false when the CR does not end a line.
  bool take_line_feed_after_carriage_return();

  ByteSource m_source;
  char m_delimiter;
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_position = 0;
  std::size_t m_end = 0;
  bool m_exhausted = false;
  // The line of the data the next byte is on, from 1, for error messages.
  std::size_t m_line = 1;
};

}  // namespace vexa::js::modules::csv

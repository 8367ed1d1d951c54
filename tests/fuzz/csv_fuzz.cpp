// CSV files read by scripts; the first byte picks the delimiter.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "js/modules/csv/csv_record_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char delimiter = static_cast<char>(data[0]);
  // Byte 0 was used up as the delimiter, so the CSV text starts at 1.
  std::size_t offset = 1;
  vexa::js::modules::csv::CsvRecordReader reader(
      [&](std::span<std::uint8_t> buffer) -> std::size_t {
        // Once the input is used up this is 0, which tells the reader that the data has ended.
        const std::size_t count = std::min(buffer.size(), size - offset);
        std::memcpy(buffer.data(), data + offset, count);
        offset += count;
        return count;
      },
      delimiter);
  // The cap bounds the time spent on one input.
  for (int record = 0; record < 10000; ++record) {
    auto read = reader.read_record();
    if (!read || !*read) break;
  }
  return 0;
}

/*
 * Moves one position over bytes held in memory, for reads and seeks that may run at once. Both
 * work out a new position from the one they saw and store it by compare-and-exchange, starting
 * again if it has moved. Neither lets the position leave the range from 0 to the size.
 */
#include "js/modules/fs/file_reader.h"

#include <algorithm>
#include <cstring>

namespace vexa::js::modules::fs {

namespace {

FileError type_error(std::string message) { return FileError{FileErrorKind::type, std::move(message)}; }

}  // namespace

ReadOutcome FileReader::read(std::span<std::uint8_t> into) {
  const auto size = static_cast<std::int64_t>(m_data->size());
  std::int64_t start = m_offset.load();
  std::int64_t count = 0;
  // The position is claimed before the copy, so a concurrent read takes the bytes after these.
  do {
    // With 10 bytes, a position of 8 and room for 5, this gives 2. A failed exchange reloads
    // `start`, so the count is worked out again.
    count = std::clamp<std::int64_t>(size - start, 0, static_cast<std::int64_t>(into.size()));
  } while (!m_offset.compare_exchange_weak(start, start + count));
  if (count > 0) std::memcpy(into.data(), m_data->data() + start, static_cast<std::size_t>(count));
  // A successful exchange leaves `start` at the old position, so this tests where the read began.
  // A read that exactly fills `into` with the last bytes does not report the end; the next one
  // does.
  return ReadOutcome{static_cast<std::size_t>(count), start >= size || count < static_cast<std::int64_t>(into.size())};
}

std::expected<std::int64_t, FileError> FileReader::seek(std::int64_t offset, SeekMode whence) {
  const auto size = static_cast<std::int64_t>(m_data->size());
  if (whence == SeekMode::start && offset < 0) {
    return std::unexpected(type_error("offset cannot be negative when using SeekModeStart"));
  }
  if (whence == SeekMode::end && offset > 0) {
    return std::unexpected(type_error("offset cannot be positive when using SeekModeEnd"));
  }
  std::int64_t current = m_offset.load();
  while (true) {
    std::int64_t base = 0;
    if (whence == SeekMode::current) base = current;
    if (whence == SeekMode::end) base = size - 1;
    std::int64_t position = 0;
    // An offset so large that the sum overflows lies outside the file either way.
    if (__builtin_add_overflow(base, offset, &position)) {
      return std::unexpected(type_error(offset < 0 ? "seeking before start of file" : "seeking beyond end of file"));
    }
    if (position < 0) return std::unexpected(type_error("seeking before start of file"));
    // The size itself is allowed: it is the position after the last byte, where a read gives
    // nothing.
    if (position > size) return std::unexpected(type_error("seeking beyond end of file"));
    if (m_offset.compare_exchange_weak(current, position)) return position;
  }
}

}  // namespace vexa::js::modules::fs

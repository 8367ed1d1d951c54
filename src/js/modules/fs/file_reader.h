#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "js/modules/fs/file_error.h"

namespace vexa::js::modules::fs {

// Where a seek counts from, as the script's SeekMode numbers them.
enum class SeekMode : std::uint8_t { start = 0, current = 1, end = 2 };

// What one read gave: the bytes copied, and whether the end of the file was reached (nothing
// left to read, or fewer bytes left than asked for).
struct ReadOutcome {
  std::size_t count = 0;
  bool end_of_file = false;
};

// One opened file: the run's shared bytes of the path and this object's own position. The bytes
// are never changed; the position moves atomically, so reads from several tasks interleave
// without tearing and never copy more than asked for.
class FileReader {
 public:
  FileReader(std::string path, std::shared_ptr<const std::string> data)
      : m_path(std::move(path)), m_data(std::move(data)) {}

  const std::string& path() const { return m_path; }
  const std::shared_ptr<const std::string>& data() const { return m_data; }
  std::size_t size() const { return m_data->size(); }
  std::int64_t offset() const { return m_offset.load(); }

  // Copies up to into.size() bytes from the position and moves the position past them.
  ReadOutcome read(std::span<std::uint8_t> into);
  // The new position, from the start, the position or the last byte (an offset of 0 with
  // SeekMode::end is the last byte); a position outside the file is a type error.
  std::expected<std::int64_t, FileError> seek(std::int64_t offset, SeekMode whence);

 private:
  const std::string m_path;
  const std::shared_ptr<const std::string> m_data;
  std::atomic<std::int64_t> m_offset{0};
};

}  // namespace vexa::js::modules::fs

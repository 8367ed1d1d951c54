#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/file_system.h"

namespace vexa::base {

// Files kept in memory, for tests and for captured file systems. Paths must be absolute and are
// cleaned. Writes create missing parent directories implicitly, as unpacking an archive needs;
// a parent that is a file fails with "not a directory". Safe to use from several threads.
class MemoryFileSystem final : public FileSystem {
 public:
  // The clock stamps each write's modification time.
  explicit MemoryFileSystem(const Clock& clock = RealClock::instance());

  Result<std::string> read_file(std::string_view path) override;
  Result<std::shared_ptr<const std::string>> read_shared_file(std::string_view path) override;
  Status write_file(std::string_view path, std::string_view data,
                    FilePermissions permissions = FilePermissions::shared) override;
  Status append_file(std::string_view path, std::string_view data,
                     FilePermissions permissions = FilePermissions::shared) override;
  Result<FileInfo> stat(std::string_view path) override;
  Status make_directories(std::string_view path) override;
  Status remove(std::string_view path) override;
  Result<std::vector<std::string>> list_directory(std::string_view path) override;

 private:
  struct Node {
    bool is_directory = false;
    // Replaced, never changed, on each write: a reader may share it. Null for a directory.
    std::shared_ptr<const std::string> data;
    std::chrono::system_clock::time_point modified;
  };
  enum class WriteMode { truncate, append };

  Status write(std::string_view operation, std::string_view path, std::string_view data, WriteMode mode);
  // Creates the missing ancestors of a cleaned path; the caller holds the lock.
  Status make_parents_locked(std::string_view operation, const std::string& path);

  const Clock& m_clock;
  std::mutex m_mutex;
  // Keyed by cleaned path; "/" is always present. All entries below a directory "/a" share the
  // prefix "/a/" and so sit next to each other in the map.
  std::map<std::string, Node, std::less<>> m_nodes;
};

}  // namespace vexa::base

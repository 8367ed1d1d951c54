#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/clock.h"
#include "base/file_system.h"
#include "base/memory_file_system.h"

namespace vexa::base {

// A read-through cache over another file system. A file is read from the base on its first read
// and from memory ever after, even when the base changes, so that what a test read is exactly
// what gets packed into its archive. Writes, new directories and removals stay in memory: the
// base is never changed. Paths must be absolute. Safe to use from several threads.
class CachedFileSystem final : public FileSystem {
 public:
  explicit CachedFileSystem(std::shared_ptr<FileSystem> base, const Clock& clock = RealClock::instance());

  Result<std::string> read_file(std::string_view path) override;
  // The cache's own copy, read through from the base on first use.
  Result<std::shared_ptr<const std::string>> read_shared_file(std::string_view path) override;
  Status write_file(std::string_view path, std::string_view data,
                    FilePermissions permissions = FilePermissions::shared) override;
  // Appends to the file as this file system sees it, reading it through from the base first.
  Status append_file(std::string_view path, std::string_view data,
                     FilePermissions permissions = FilePermissions::shared) override;
  Result<FileInfo> stat(std::string_view path) override;
  Status make_directories(std::string_view path) override;
  Status remove(std::string_view path) override;
  // The entries of the base and the cache together.
  Result<std::vector<std::string>> list_directory(std::string_view path) override;

  // Every file read or written so far, and nothing else.
  MemoryFileSystem& cache() { return m_cache; }

 private:
  // Whether the path or one of its ancestors was removed here; the caller holds the lock.
  bool removed_locked(const std::string& path) const;
  // A path written again is no longer hidden, nor are its ancestors, which now exist in the cache.
  void unremove_locked(const std::string& path);

  std::shared_ptr<FileSystem> m_base;
  MemoryFileSystem m_cache;
  std::mutex m_mutex;
  // Paths removed here that the base may still have.
  std::set<std::string, std::less<>> m_removed;
};

}  // namespace vexa::base

#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/cached_file_system.h"
#include "base/file_system.h"
#include "base/memory_file_system.h"

namespace vexa::loader {

// A file system that can hand out its in-memory layer (what it has read so far).
class CacheLayerGetter {
 public:
  virtual ~CacheLayerGetter() = default;
  virtual base::FileSystem& caching_fs() = 0;
};

// A file system that can be told to serve only what was already asked for.
class OnlyCachedEnabler {
 public:
  virtual ~OnlyCachedEnabler() = default;
  virtual void allow_only_cached() = 0;
};

// The message of a read refused by CacheOnReadFs.
inline constexpr std::string_view k_path_never_requested_message = "path never requested before";

// Whether the error, or an error it wraps, is the refusal of CacheOnReadFs.
bool is_path_never_requested(const base::Error& error);

// The remembering layer over a read-through cache of the host disk. While recording, every path
// read, stat-ed or listed is remembered; after allow_only_cached() any other path is refused
// without touching the disk, and remembered paths are served from memory. So no VU can read a
// file that the first initialisation did not, and an archive made from the cache holds every file
// any VU can need. Writes, removals and new directories forward unchecked. Thread safe.
class CacheOnReadFs final : public base::FileSystem, public CacheLayerGetter, public OnlyCachedEnabler {
 public:
  explicit CacheOnReadFs(std::shared_ptr<base::CachedFileSystem> cached);

  base::Result<std::string> read_file(std::string_view path) override;
  base::Result<std::shared_ptr<const std::string>> read_shared_file(std::string_view path) override;
  base::Status write_file(std::string_view path, std::string_view data,
                          base::FilePermissions permissions = base::FilePermissions::shared) override;
  base::Status append_file(std::string_view path, std::string_view data,
                           base::FilePermissions permissions = base::FilePermissions::shared) override;
  base::Result<base::FileInfo> stat(std::string_view path) override;
  base::Status make_directories(std::string_view path) override;
  base::Status remove(std::string_view path) override;
  base::Result<std::vector<std::string>> list_directory(std::string_view path) override;

  // The in-memory layer: every file read so far.
  base::MemoryFileSystem& caching_fs() override { return m_cached->cache(); }
  // Switches to cached-only; never switched back.
  void allow_only_cached() override;

 private:
  // Remembers the path while recording; once cached-only, refuses a path not remembered.
  base::Status check_path(std::string_view path);

  std::shared_ptr<base::CachedFileSystem> m_cached;
  std::mutex m_mutex;
  bool m_cached_only = false;
  // Cleaned paths, so that "/a/./b" and "/a/b" are one remembered file.
  std::set<std::string, std::less<>> m_requested;
};

}  // namespace vexa::loader

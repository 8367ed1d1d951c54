/*
 * Guards a cached file system with a set of requested paths. Reads, stats and listings pass
 * check_path first, which records the path or, after allow_only_cached, refuses unknown ones; the
 * other operations go straight to the cache layer.
 */
#include "loader/cache_on_read_fs.h"

namespace vexa::loader {

// Walks the chain of causes, so a refusal is still found after another layer has wrapped it. The
// match is on the exact message text.
bool is_path_never_requested(const base::Error& error) {
  for (const base::Error* current = &error; current != nullptr; current = current->cause()) {
    if (current->message() == k_path_never_requested_message) return true;
  }
  return false;
}

CacheOnReadFs::CacheOnReadFs(std::shared_ptr<base::CachedFileSystem> cached) : m_cached(std::move(cached)) {}

// Records before the caller touches the cache, so a path whose read then fails, such as a missing
// file, counts as requested too. The lock covers the flag and the set, not the file operation that
// follows.
base::Status CacheOnReadFs::check_path(std::string_view path) {
  const std::string cleaned = base::clean_path(path);
  std::lock_guard lock(m_mutex);
  if (!m_cached_only) {
    m_requested.insert(cleaned);
    return {};
  }
  if (m_requested.contains(cleaned)) return {};
  return base::fail(std::string(k_path_never_requested_message));
}

base::Result<std::string> CacheOnReadFs::read_file(std::string_view path) {
  if (base::Status allowed = check_path(path); !allowed) return std::unexpected(std::move(allowed.error()));
  return m_cached->read_file(path);
}

base::Result<std::shared_ptr<const std::string>> CacheOnReadFs::read_shared_file(std::string_view path) {
  if (base::Status allowed = check_path(path); !allowed) return std::unexpected(std::move(allowed.error()));
  return m_cached->read_shared_file(path);
}

base::Result<base::FileInfo> CacheOnReadFs::stat(std::string_view path) {
  if (base::Status allowed = check_path(path); !allowed) return std::unexpected(std::move(allowed.error()));
  return m_cached->stat(path);
}

base::Result<std::vector<std::string>> CacheOnReadFs::list_directory(std::string_view path) {
  if (base::Status allowed = check_path(path); !allowed) return std::unexpected(std::move(allowed.error()));
  return m_cached->list_directory(path);
}

// Does not record the path: a file that was only written is refused when read after the switch.
base::Status CacheOnReadFs::write_file(std::string_view path, std::string_view data,
                                       base::FilePermissions permissions) {
  return m_cached->write_file(path, data, permissions);
}

base::Status CacheOnReadFs::append_file(std::string_view path, std::string_view data,
                                        base::FilePermissions permissions) {
  return m_cached->append_file(path, data, permissions);
}

base::Status CacheOnReadFs::make_directories(std::string_view path) { return m_cached->make_directories(path); }

base::Status CacheOnReadFs::remove(std::string_view path) { return m_cached->remove(path); }

// Takes the mutex of check_path, so each check falls wholly before or after the switch; a read
// that already passed still completes.
void CacheOnReadFs::allow_only_cached() {
  std::lock_guard lock(m_mutex);
  m_cached_only = true;
}

}  // namespace vexa::loader

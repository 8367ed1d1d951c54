/*
 * Layers an in-memory file system over a base that is only read, listed or asked for file
 * information. Three pieces of state under one mutex decide what a caller sees: m_removed hides
 * paths, m_cache holds what was read or written, and m_base answers for the rest. Lookups consult
 * them in that order, on cleaned absolute paths. Successful writes and new directories lift the
 * hiding again.
 */
#include "base/cached_file_system.h"

#include <algorithm>
#include <cerrno>

namespace vexa::base {
namespace {

// The root already ends in a slash: "/" and "a" must give "/a", because "//a" would never match an
// entry in m_removed.
std::string child_path(const std::string& directory, std::string_view name) {
  return (directory == "/" ? directory : directory + "/") + std::string(name);
}

}  // namespace

CachedFileSystem::CachedFileSystem(std::shared_ptr<FileSystem> base, const Clock& clock)
    : m_base(std::move(base)), m_cache(clock) {}

bool CachedFileSystem::removed_locked(const std::string& path) const {
  if (m_removed.empty()) return false;
  // Tests the path, then each shorter prefix that ends before a slash: "/a/b" is looked up as
  // "/a/b" and "/a", and the loop stops when the slash found is at index 0.
  for (std::size_t end = path.size(); end != std::string::npos && end > 0; end = path.rfind('/', end - 1)) {
    if (m_removed.contains(std::string_view(path).substr(0, end))) return true;
  }
  return false;
}

// Erases the path and its ancestors only. A base file removed on its own keeps its entry, so
// recreating "/a" does not bring a removed "/a/x" back into view.
void CachedFileSystem::unremove_locked(const std::string& path) {
  if (m_removed.empty()) return;
  for (std::size_t end = path.size(); end != std::string::npos && end > 0; end = path.rfind('/', end - 1)) {
    if (auto found = m_removed.find(std::string_view(path).substr(0, end)); found != m_removed.end()) {
      m_removed.erase(found);
    }
  }
}

Result<std::string> CachedFileSystem::read_file(std::string_view path) {
  Result<std::shared_ptr<const std::string>> shared = read_shared_file(path);
  if (!shared) return fail(std::move(shared).error());
  return **shared;
}

// Works in three steps: look in the cache under the lock, read the base without it, then lock
// again and recheck before storing.
Result<std::shared_ptr<const std::string>> CachedFileSystem::read_shared_file(std::string_view path) {
  Result<std::string> cleaned = clean_absolute_path("open", path);
  if (!cleaned) return fail(std::move(cleaned).error());
  {
    std::lock_guard lock(m_mutex);
    if (removed_locked(*cleaned)) return fail(file_error("open", path, ENOENT));
    // Whatever the cache holds at this path wins, a directory included.
    if (m_cache.exists(*cleaned)) return m_cache.read_shared_file(*cleaned);
  }
  // The base is read without the lock so that slow reads do not serialise each other.
  Result<std::string> content = m_base->read_file(*cleaned);
  if (!content) return fail(std::move(content).error());

  std::lock_guard lock(m_mutex);
  // A remove() may have run during the unlocked read; without this second check the call would
  // still hand out the removed file.
  if (removed_locked(*cleaned)) return fail(file_error("open", path, ENOENT));
  // Another thread may have read or written the file meanwhile; the first one in stays.
  if (!m_cache.exists(*cleaned)) {
    if (Status stored = m_cache.write_file(*cleaned, *content); !stored) return std::unexpected(stored.error());
  }
  // Returns the stored copy, not the local one, so threads racing on a first read agree even if
  // the base changed between their reads.
  return m_cache.read_shared_file(*cleaned);
}

// The permissions are ignored, as nothing written here reaches the base.
Status CachedFileSystem::write_file(std::string_view path, std::string_view data, FilePermissions) {
  Result<std::string> cleaned = clean_absolute_path("open", path);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  std::lock_guard lock(m_mutex);
  Status written = m_cache.write_file(*cleaned, data);
  // Only a successful write lifts the hiding; after a failed one a removed path stays removed.
  if (written) unremove_locked(*cleaned);
  return written;
}

Status CachedFileSystem::append_file(std::string_view path, std::string_view data, FilePermissions) {
  Result<std::string> cleaned = clean_absolute_path("open", path);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  // Bring the base's content in first, so the append extends it; a missing file starts empty.
  if (Result<std::string> existing = read_file(*cleaned); !existing && !existing.error().is(ErrorKind::not_found)) {
    return std::unexpected(std::move(existing.error()));
  }
  // The lock is taken only now because read_file() locks the same non-recursive mutex itself.
  std::lock_guard lock(m_mutex);
  Status appended = m_cache.append_file(*cleaned, data);
  if (appended) unremove_locked(*cleaned);
  return appended;
}

// Does not load the file, so until the first read or write the answer follows the base as it is
// now.
Result<FileInfo> CachedFileSystem::stat(std::string_view path) {
  Result<std::string> cleaned = clean_absolute_path("stat", path);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  {
    std::lock_guard lock(m_mutex);
    if (removed_locked(*cleaned)) return fail(file_error("stat", path, ENOENT));
    if (Result<FileInfo> cached = m_cache.stat(*cleaned)) return cached;
  }
  return m_base->stat(*cleaned);
}

Status CachedFileSystem::make_directories(std::string_view path) {
  Result<std::string> cleaned = clean_absolute_path("mkdir", path);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  std::lock_guard lock(m_mutex);
  Status made = m_cache.make_directories(*cleaned);
  if (made) unremove_locked(*cleaned);
  return made;
}

Status CachedFileSystem::remove(std::string_view path) {
  Result<std::string> cleaned = clean_absolute_path("remove", path);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  if (*cleaned == "/") return fail(file_error("remove", path, EBUSY));
  // Removal is rare; holding the lock across the base's answers keeps it simple and atomic.
  std::lock_guard lock(m_mutex);
  if (removed_locked(*cleaned)) return fail(file_error("remove", path, ENOENT));
  Result<FileInfo> cached = m_cache.stat(*cleaned);
  Result<FileInfo> based = m_base->stat(*cleaned);
  if (!cached && !based) return fail(file_error("remove", path, ENOENT));

  // The cache's kind wins when both layers know the path, just as it does for reads.
  const bool is_directory = cached ? cached->is_directory : based->is_directory;
  if (is_directory) {
    std::vector<std::string> entries;
    if (cached) entries = m_cache.list_directory(*cleaned).value_or(std::vector<std::string>{});
    if (based && based->is_directory) {
      for (std::string& name : m_base->list_directory(*cleaned).value_or(std::vector<std::string>{})) {
        // Names already removed do not count, so a base directory can be removed once each of its
        // files has been. A name found in both layers is added twice, which does no harm when only
        // emptiness is tested.
        if (!removed_locked(child_path(*cleaned, name))) entries.push_back(std::move(name));
      }
    }
    if (!entries.empty()) return fail(file_error("remove", path, ENOTEMPTY));
  }
  if (cached) {
    if (Status removed = m_cache.remove(*cleaned); !removed) return removed;
  }
  // Only a path the base has needs hiding; one that lived in the cache alone is gone already.
  if (based) m_removed.insert(*cleaned);
  return {};
}

Result<std::vector<std::string>> CachedFileSystem::list_directory(std::string_view path) {
  Result<std::string> cleaned = clean_absolute_path("open", path);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  std::lock_guard lock(m_mutex);
  if (removed_locked(*cleaned)) return fail(file_error("open", path, ENOENT));
  const bool in_cache = m_cache.exists(*cleaned);
  Result<std::vector<std::string>> names = in_cache ? m_cache.list_directory(*cleaned) : std::vector<std::string>{};
  // A failed listing from the cache is final; the base is not asked.
  if (!names) return names;
  Result<std::vector<std::string>> based = m_base->list_directory(*cleaned);
  // A path the cache knows is answered by the cache even where the base has nothing.
  if (!based) return in_cache ? names : based;
  for (std::string& name : *based) {
    if (!removed_locked(child_path(*cleaned, name))) names->push_back(std::move(name));
  }
  // Files read through from the base appear in both lists, and std::unique drops only neighbours,
  // hence the sort: "a" with "a", "b" becomes "a", "b".
  std::sort(names->begin(), names->end());
  names->erase(std::unique(names->begin(), names->end()), names->end());
  return names;
}

}  // namespace vexa::base

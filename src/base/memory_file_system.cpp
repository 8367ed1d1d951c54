/*
 * Implements the file system interface in memory, as a flat ordered map from cleaned absolute
 * paths to nodes. Directories hold no child lists: a node's place in the tree follows from its key
 * alone, so removal and listing search by key prefix. Methods clean the path first, then take the
 * one mutex for the lookup or change. File bytes sit in shared strings that are replaced, not
 * edited, so a reader can keep them after the lock is released.
 */
#include "base/memory_file_system.h"

#include <cerrno>

namespace vexa::base {
namespace {

// The trailing slash keeps siblings apart: "/a" gives "/a/", which "/ab" does not start with. The
// root already ends in one.
std::string child_prefix(const std::string& directory) { return directory == "/" ? directory : directory + "/"; }

}  // namespace

MemoryFileSystem::MemoryFileSystem(const Clock& clock) : m_clock(clock) {
  // The root must exist from the start, because make_parents_locked begins after the first slash
  // and does not create it.
  m_nodes.emplace("/", Node{.is_directory = true, .data = {}, .modified = clock.wall_now()});
}

// The caller must hold m_mutex. For "/a/b/c" the slashes at 2 and 4 give "/a" and "/a/b"; the last
// element is left to the caller. Hitting a file on the way creates nothing, since the ancestors of
// an existing node are already there.
Status MemoryFileSystem::make_parents_locked(std::string_view operation, const std::string& path) {
  for (std::size_t end = path.find('/', 1); end != std::string::npos; end = path.find('/', end + 1)) {
    const std::string parent = path.substr(0, end);
    auto found = m_nodes.find(parent);
    if (found == m_nodes.end()) {
      m_nodes.emplace(parent, Node{.is_directory = true, .data = {}, .modified = m_clock.wall_now()});
    } else if (!found->second.is_directory) {
      return fail(file_error(operation, path, ENOTDIR));
    }
  }
  return {};
}

Result<std::string> MemoryFileSystem::read_file(std::string_view path) {
  Result<std::shared_ptr<const std::string>> shared = read_shared_file(path);
  if (!shared) return fail(std::move(shared).error());
  // Copies the bytes after the lock is released, which works because a stored string is not
  // changed once it is in a node.
  return **shared;
}

Result<std::shared_ptr<const std::string>> MemoryFileSystem::read_shared_file(std::string_view path) {
  Result<std::string> cleaned = clean_absolute_path("open", path);
  if (!cleaned) return fail(std::move(cleaned).error());
  std::lock_guard lock(m_mutex);
  auto found = m_nodes.find(*cleaned);
  if (found == m_nodes.end()) return fail(file_error("open", path, ENOENT));
  if (found->second.is_directory) return fail(file_error("read", path, EISDIR));
  // A file node without a string counts as empty, so the caller gets a pointer it can dereference,
  // as read_file does without checking.
  if (found->second.data == nullptr) return std::make_shared<const std::string>();
  return found->second.data;
}

Status MemoryFileSystem::write(std::string_view operation, std::string_view path, std::string_view data,
                               WriteMode mode) {
  Result<std::string> cleaned = clean_absolute_path(operation, path);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  std::lock_guard lock(m_mutex);
  // Missing parent directories are created here, so a write needs no make_directories call before
  // it.
  if (Status parents = make_parents_locked(operation, *cleaned); !parents) return parents;
  // Inserts a node when the path is new. This relies on a default Node not being a directory, or
  // the next check would reject every new file.
  Node& node = m_nodes[*cleaned];
  if (node.is_directory) return fail(file_error(operation, path, EISDIR));
  // Builds a fresh string even for an append, so pointers handed out by read_shared_file keep the
  // old content. The old string also stays alive until the assignment below, so `data` may point
  // into it. Appending "cd" to "ab" reserves 4 bytes and copies both parts, so the cost grows with
  // the whole file.
  auto written = std::make_shared<std::string>();
  if (mode == WriteMode::append && node.data != nullptr) {
    written->reserve(node.data->size() + data.size());
    written->append(*node.data);
  }
  written->append(data);
  node.data = std::move(written);
  node.modified = m_clock.wall_now();
  return {};
}

Status MemoryFileSystem::write_file(std::string_view path, std::string_view data, FilePermissions) {
  return write("open", path, data, WriteMode::truncate);
}

Status MemoryFileSystem::append_file(std::string_view path, std::string_view data, FilePermissions) {
  return write("open", path, data, WriteMode::append);
}

Result<FileInfo> MemoryFileSystem::stat(std::string_view path) {
  Result<std::string> cleaned = clean_absolute_path("stat", path);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  std::lock_guard lock(m_mutex);
  auto found = m_nodes.find(*cleaned);
  if (found == m_nodes.end()) return fail(file_error("stat", path, ENOENT));
  return FileInfo{.is_directory = found->second.is_directory,
                  .size = found->second.data != nullptr ? found->second.data->size() : 0,
                  .modified = found->second.modified};
}

Status MemoryFileSystem::make_directories(std::string_view path) {
  Result<std::string> cleaned = clean_absolute_path("mkdir", path);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  std::lock_guard lock(m_mutex);
  if (Status parents = make_parents_locked("mkdir", *cleaned); !parents) return parents;
  // try_emplace leaves an existing node untouched, its modification time included; an existing
  // directory therefore succeeds, and only a file at that path fails.
  auto [node, inserted] =
      m_nodes.try_emplace(*cleaned, Node{.is_directory = true, .data = {}, .modified = m_clock.wall_now()});
  if (!inserted && !node->second.is_directory) return fail(file_error("mkdir", path, ENOTDIR));
  return {};
}

Status MemoryFileSystem::remove(std::string_view path) {
  Result<std::string> cleaned = clean_absolute_path("remove", path);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  // The other methods count on the root node, so it cannot be removed even when empty.
  if (*cleaned == "/") return fail(file_error("remove", path, EBUSY));
  std::lock_guard lock(m_mutex);
  auto found = m_nodes.find(*cleaned);
  if (found == m_nodes.end()) return fail(file_error("remove", path, ENOENT));
  if (found->second.is_directory) {
    const std::string prefix = child_prefix(*cleaned);
    // Keys with a common prefix are adjacent in the ordered map, so looking at one entry is
    // enough. Searching from "/a/" rather than from the node after "/a" matters: "/a-b" sorts
    // between "/a" and "/a/x" and would hide the child.
    auto first_child = m_nodes.lower_bound(prefix);
    if (first_child != m_nodes.end() && first_child->first.starts_with(prefix)) {
      return fail(file_error("remove", path, ENOTEMPTY));
    }
  }
  m_nodes.erase(found);
  return {};
}

Result<std::vector<std::string>> MemoryFileSystem::list_directory(std::string_view path) {
  Result<std::string> cleaned = clean_absolute_path("open", path);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  std::lock_guard lock(m_mutex);
  auto found = m_nodes.find(*cleaned);
  if (found == m_nodes.end()) return fail(file_error("open", path, ENOENT));
  if (!found->second.is_directory) return fail(file_error("open", path, ENOTDIR));
  const std::string prefix = child_prefix(*cleaned);
  std::vector<std::string> names;
  // Visits the whole subtree, not just the direct children, in key order, which leaves the names
  // sorted.
  for (auto entry = m_nodes.lower_bound(prefix); entry != m_nodes.end() && entry->first.starts_with(prefix); ++entry) {
    const std::string_view name = std::string_view(entry->first).substr(prefix.size());
    // Deeper descendants are not entries of this directory.
    if (!name.empty() && name.find('/') == std::string_view::npos) names.emplace_back(name);
  }
  return names;
}

}  // namespace vexa::base

/*
 * Walks a file tree and hands each path it reaches to a visitor, whose answer steers the walk.
 * walk() reads the root's information and walk_entry() recurses from there, calling the visitor
 * for a directory before its children. Read failures are passed to the visitor instead of ending
 * the walk; an error returned by the visitor ends it.
 */
#include "loader/walk.h"

#include <algorithm>

#include "loader/file_path.h"

namespace vexa::loader {
namespace {

base::Status walk_entry(base::FileSystem& file_system, const std::string& path, const base::FileInfo& info,
                        const WalkVisitor& visitor) {
  if (!info.is_directory) {
    base::Result<WalkAction> action = visitor(path, &info, nullptr);
    if (!action) return std::unexpected(std::move(action.error()));
    return {};
  }
  base::Result<std::vector<std::string>> names = file_system.list_directory(path);
  base::Result<WalkAction> action = visitor(path, &info, names ? nullptr : &names.error());
  if (!action) return std::unexpected(std::move(action.error()));
  // A directory that could not be listed has nothing more to visit.
  if (*action == WalkAction::skip_directory || !names) return {};
  // The order of the listing is not relied on; sorting makes the visits repeatable.
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    const std::string child = join_file_path(path, name);
    base::Result<base::FileInfo> child_info = file_system.stat(child);
    if (!child_info) {
      base::Result<WalkAction> child_action = visitor(child, nullptr, &child_info.error());
      if (!child_action) return std::unexpected(std::move(child_action.error()));
      // The action is ignored, as nothing can be visited below a path whose stat failed; its
      // siblings still follow.
      continue;
    }
    if (base::Status walked = walk_entry(file_system, child, *child_info, visitor); !walked) return walked;
  }
  return {};
}

}  // namespace

base::Status walk(base::FileSystem& file_system, const std::string& root, const WalkVisitor& visitor) {
  base::Result<base::FileInfo> info = file_system.stat(root);
  if (!info) {
    base::Result<WalkAction> action = visitor(root, nullptr, &info.error());
    if (!action) return std::unexpected(std::move(action.error()));
    return {};
  }
  return walk_entry(file_system, root, *info, visitor);
}

}  // namespace vexa::loader

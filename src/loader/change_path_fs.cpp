/*
 * Forwards each file operation to another file system after passing its path through a
 * configurable function. When that function fails, the source is not touched and the error names
 * the operation and the path as the caller gave it. Errors and results of the source itself come
 * back unaltered.
 */
#include "loader/change_path_fs.h"

namespace vexa::loader {

ChangePathFs::ChangePathFs(std::shared_ptr<base::FileSystem> source, PathChanger change_path)
    : m_source(std::move(source)), m_change_path(std::move(change_path)) {}

// Adds context to a failed change: a stat of "/a" gives an error wrapped with "stat /a". The
// original path is used because no changed one exists at that point.
base::Result<std::string> ChangePathFs::changed(std::string_view operation, std::string_view path) const {
  base::Result<std::string> result = m_change_path(path);
  if (!result) return base::fail(base::Error::wrap(result.error(), std::string(operation) + " " + std::string(path)));
  return result;
}

base::Result<std::string> ChangePathFs::read_file(std::string_view path) {
  base::Result<std::string> target = changed("open", path);
  if (!target) return target;
  return m_source->read_file(*target);
}

base::Result<std::shared_ptr<const std::string>> ChangePathFs::read_shared_file(std::string_view path) {
  base::Result<std::string> target = changed("open", path);
  // The result type differs from that of changed, so the error has to be moved into a new result;
  // read_file can return target as it is.
  if (!target) return base::fail(std::move(target).error());
  return m_source->read_shared_file(*target);
}

// Writing and appending report a failed change as "open", the same word as reading.
base::Status ChangePathFs::write_file(std::string_view path, std::string_view data, base::FilePermissions permissions) {
  base::Result<std::string> target = changed("open", path);
  if (!target) return std::unexpected(std::move(target.error()));
  return m_source->write_file(*target, data, permissions);
}

base::Status ChangePathFs::append_file(std::string_view path, std::string_view data,
                                       base::FilePermissions permissions) {
  base::Result<std::string> target = changed("open", path);
  if (!target) return std::unexpected(std::move(target.error()));
  return m_source->append_file(*target, data, permissions);
}

base::Result<base::FileInfo> ChangePathFs::stat(std::string_view path) {
  base::Result<std::string> target = changed("stat", path);
  if (!target) return std::unexpected(std::move(target.error()));
  return m_source->stat(*target);
}

// Only the full path is changed, in one call; creating its parents is left to the source.
base::Status ChangePathFs::make_directories(std::string_view path) {
  base::Result<std::string> target = changed("mkdir", path);
  if (!target) return std::unexpected(std::move(target.error()));
  return m_source->make_directories(*target);
}

base::Status ChangePathFs::remove(std::string_view path) {
  base::Result<std::string> target = changed("remove", path);
  if (!target) return std::unexpected(std::move(target.error()));
  return m_source->remove(*target);
}

// The names in the result are the source's own and are not mapped back to the caller's paths.
base::Result<std::vector<std::string>> ChangePathFs::list_directory(std::string_view path) {
  base::Result<std::string> target = changed("open", path);
  if (!target) return std::unexpected(std::move(target.error()));
  return m_source->list_directory(*target);
}

}  // namespace vexa::loader

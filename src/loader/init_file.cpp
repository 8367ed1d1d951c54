/*
 * Finds and reads the files that a module opens while its top-level code runs. module_directory
 * turns the module's URL into a base directory, and read_init_file takes a name relative to that
 * directory and reads it. The base's scheme decides on access before any path is worked out, so
 * the base has to belong to the module that is really asking.
 */
#include "loader/init_file.h"

#include "base/message_format.h"
#include "loader/cache_on_read_fs.h"
#include "loader/file_path.h"
#include "loader/source_loader.h"

namespace vexa::loader {
namespace {

constexpr std::string_view k_file_prefix = "file://";

}  // namespace

base::Result<Url> module_directory(std::string_view module_url, const Url& working_directory) {
  if (module_url == k_stdin_url) return working_directory.directory();
  if (module_url.starts_with(k_file_prefix)) {
    base::Result<std::string> path = percent_unescape(module_url.substr(k_file_prefix.size()));
    if (!path) return std::unexpected(std::move(path.error()));
    const std::size_t slash = path->rfind('/');
    // The path was unescaped before the split and file_url escapes it again: "/a%20b/c.js" gives
    // the directory "/a%20b/".
    return file_url(slash == std::string::npos ? "/" : path->substr(0, slash + 1));
  }
  base::Result<Url> url = parse_url(module_url);
  if (!url) return url;
  return url->directory();
}

base::Result<std::string> read_init_file(base::FileSystem& file_system, const Url& base_directory,
                                         std::string_view file_path) {
  if (file_path.empty()) return base::fail("open() can't be used with an empty filename");
  // Remote code may never read the local disk, whatever name it gives.
  if (base_directory.scheme != k_file_scheme) {
    return base::fail(
        base::format_message("origin (%s) not allowed to load local file: %s", base_directory.to_string(), file_path));
  }
  std::string_view rest = file_path;
  if (rest.starts_with(k_file_prefix)) rest.remove_prefix(k_file_prefix.size());
  if (rest.empty()) return base::fail("open() can't be used with an empty filename");

  base::Result<std::string> base_path = base_directory.unescaped_path();
  if (!base_path) return std::unexpected(std::move(base_path.error()));
  const std::string path = abs(*base_path, rest);

  // A failed stat is passed over, so that read_file below supplies the error.
  if (base::Result<base::FileInfo> info = file_system.stat(path); info && info->is_directory) {
    return base::fail(base::format_message("open() can't be used with directories, path: %q", path));
  }
  base::Result<std::string> data = file_system.read_file(path);
  if (!data && is_path_never_requested(data.error())) {
    return base::fail(base::format_message(
        "open() can't be used with files that weren't previously opened during initialization (__VU==0), path: %q",
        path));
  }
  return data;
}

}  // namespace vexa::loader

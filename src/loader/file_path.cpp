/*
 * Joins directory and name as plain text and leaves dot segments to base::clean_path.
 */
#include "loader/file_path.h"

#include <stdexcept>

#include "base/file_system.h"

namespace vexa::loader {

std::string abs(std::string_view base_directory, std::string_view path) {
  if (path.empty()) throw std::logic_error("abs: empty path");
  std::string joined;
  if (path.front() == '/' || path.front() == '\\') {
    joined = std::string(path);
  } else {
    joined = std::string(base_directory) + "/" + std::string(path);
  }
  std::string cleaned = base::clean_path(joined);
  // A relative base directory leaves the joined path without a leading slash, so one is added: "a"
  // with "b.js" gives "/a/b.js".
  if (cleaned.front() != '/') cleaned.insert(cleaned.begin(), '/');
  return cleaned;
}

std::string join_file_path(std::string_view directory, std::string_view name) {
  const std::string rooted_name = base::clean_path("/" + std::string(name));
  if (directory.empty()) return rooted_name;
  return base::clean_path(std::string(directory) + rooted_name);
}

}  // namespace vexa::loader

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vexa::base {

struct FileInfo {
  bool is_directory = false;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
};

// The seam through which everything reads and writes files, so that tests, archives and the
// read-through cache can stand in for the disk. Paths are absolute POSIX paths. A missing file
// fails with ErrorKind::not_found; messages read "open /a/b: no such file or directory".
// Who may read a file the program creates. Files holding secrets (tokens) are the owner's only.
enum class FilePermissions : std::uint8_t { shared, owner_only };

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual Result<std::string> read_file(std::string_view path) = 0;
  // The file's bytes to keep and share read-only. A file system that already holds the file in
  // memory gives its own copy, so a file kept by several parts of a run is in memory once.
  virtual Result<std::shared_ptr<const std::string>> read_shared_file(std::string_view path);
  // Creates or truncates the file; its directory must exist unless the implementation says otherwise.
  virtual Status write_file(std::string_view path, std::string_view data,
                            FilePermissions permissions = FilePermissions::shared) = 0;
  // Creates the file when missing.
  virtual Status append_file(std::string_view path, std::string_view data,
                             FilePermissions permissions = FilePermissions::shared) = 0;
  virtual Result<FileInfo> stat(std::string_view path) = 0;
  // Creates the directory and its missing parents; an existing directory is fine.
  virtual Status make_directories(std::string_view path) = 0;
  // Removes a file or an empty directory.
  virtual Status remove(std::string_view path) = 0;
  // The names (not paths) of a directory's entries, sorted.
  virtual Result<std::vector<std::string>> list_directory(std::string_view path) = 0;

  bool exists(std::string_view path) { return stat(path).has_value(); }
};

// Lexical clean-up of a path: collapses "//", drops "." and resolves ".." against the element
// before it ("/a/../b" is "/b", "/.." is "/", "" is "."). It never looks at the disk.
std::string clean_path(std::string_view path);

// The cleaned form of an absolute path, or an error naming the operation for a relative one.
Result<std::string> clean_absolute_path(std::string_view operation, std::string_view path);

// The error of a failed file operation, "OPERATION PATH: reason", with ErrorKind::not_found for
// ENOENT and ErrorKind::already_exists for EEXIST.
Error file_error(std::string_view operation, std::string_view path, int error_number);

}  // namespace vexa::base

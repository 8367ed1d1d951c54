/*
 * Carries out file operations on the real disk through POSIX calls. Paths are copied into a
 * std::string first, because a string_view need not end in the null byte those calls expect.
 * Writing and appending share write_all and differ in one open flag. Failures are returned as
 * errors built from the operation, the path and errno, which has to be read before another call
 * can change it.
 */
#include "base/os_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace vexa::base {
namespace {

// Closes a descriptor on every return path.
class FileDescriptor {
 public:
  // Takes ownership; a negative descriptor from a failed open is accepted and never closed.
  explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
  // Two owners would close the same number twice, and by then it might belong to another file.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (m_descriptor >= 0) ::close(m_descriptor);
  }
  int get() const { return m_descriptor; }
  // Closes now, for callers that must see the result of close.
  int close() {
    const int result = ::close(m_descriptor);
    // Cleared even when close failed, so that the destructor does not close the number again.
    m_descriptor = -1;
    return result;
  }

 private:
  int m_descriptor;
};

FileInfo file_info_of(const struct stat& status) {
  FileInfo info;
  info.is_directory = S_ISDIR(status.st_mode);
  info.size = static_cast<std::uint64_t>(status.st_size);
  // Adds seconds and nanoseconds before converting, since the system clock's tick may be coarser
  // than a nanosecond.
  info.modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
  return info;
}

Status write_all(std::string_view path, std::string_view data, int flags, FilePermissions permissions) {
  const std::string path_text(path);
  // Applies only when open creates the file, and the process's umask can narrow it further.
  const mode_t mode = permissions == FilePermissions::owner_only ? 0600 : 0644;
  FileDescriptor file(::open(path_text.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, mode));
  if (file.get() < 0) return fail(file_error("open", path, errno));
  // A file that already existed keeps its mode on open; one that must be private is made so.
  if (permissions == FilePermissions::owner_only && ::fchmod(file.get(), 0600) != 0) {
    return fail(file_error("chmod", path, errno));
  }
  // write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers 6. Empty
  // data skips the loop, yet open has already created or truncated the file.
  while (!data.empty()) {
    const ssize_t written = ::write(file.get(), data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(file_error("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  // A failed close can be the first report of a failed write on some file systems.
  if (file.close() != 0 && errno != EINTR) return fail(file_error("close", path, errno));
  return {};
}

}  // namespace

Result<std::string> OsFileSystem::read_file(std::string_view path) {
  const std::string path_text(path);
  FileDescriptor file(::open(path_text.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(file_error("open", path, errno));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return fail(file_error("stat", path, errno));
  // Opening a directory for reading succeeds, so it has to be refused here.
  if (S_ISDIR(status.st_mode)) return fail(file_error("read", path, EISDIR));

  std::string content;
  // The size is only a hint: a file may grow meanwhile, and those under /proc often report 0. The
  // loop reads until end of file regardless.
  content.reserve(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)));
  char buffer[64 * 1024];
  while (true) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(file_error("read", path, errno));
    }
    if (count == 0) break;
    content.append(buffer, static_cast<std::size_t>(count));
  }
  return content;
}

Status OsFileSystem::write_file(std::string_view path, std::string_view data, FilePermissions permissions) {
  return write_all(path, data, O_TRUNC, permissions);
}

Status OsFileSystem::append_file(std::string_view path, std::string_view data, FilePermissions permissions) {
  return write_all(path, data, O_APPEND, permissions);
}

Result<FileInfo> OsFileSystem::stat(std::string_view path) {
  const std::string path_text(path);
  struct stat status {};
  if (::stat(path_text.c_str(), &status) != 0) return fail(file_error("stat", path, errno));
  return file_info_of(status);
}

Status OsFileSystem::make_directories(std::string_view path) {
  const std::string cleaned = clean_path(path);
  // Create each missing ancestor from the top; one that exists as a directory is fine.
  for (std::size_t end = cleaned.find('/', 1);; end = cleaned.find('/', end + 1)) {
    const std::string prefix = cleaned.substr(0, end);
    if (!prefix.empty() && prefix != "." && ::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return fail(file_error("mkdir", prefix, errno));
    }
    if (end == std::string::npos) break;
  }
  struct stat status {};
  // EEXIST is also what mkdir reports for a plain file, so the final path is checked to be a
  // directory.
  if (::stat(cleaned.c_str(), &status) != 0) return fail(file_error("mkdir", path, errno));
  if (!S_ISDIR(status.st_mode)) return fail(file_error("mkdir", path, ENOTDIR));
  return {};
}

Status OsFileSystem::remove(std::string_view path) {
  const std::string path_text(path);
  // Removes a file or an empty directory; a directory with entries fails.
  if (::remove(path_text.c_str()) != 0) return fail(file_error("remove", path, errno));
  return {};
}

Result<std::vector<std::string>> OsFileSystem::list_directory(std::string_view path) {
  const std::string path_text(path);
  std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(path_text.c_str()), &::closedir);
  if (!directory) return fail(file_error("open", path, errno));
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(file_error("readdir", path, errno));
      break;
    }
    const std::string_view name = entry->d_name;
    // The name is copied because the next readdir may overwrite the entry.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // readdir promises no order; sorting makes the result predictable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vexa::base

/*
 * Holds the parts of file access that need no disk: the default shared read, lexical path clean-up
 * and the building of error values. Implementations pass their paths through clean_absolute_path,
 * which rejects relative ones before clean_path normalises the rest, and report errno values
 * through file_error.
 */
#include "base/file_system.h"

#include <cctype>
#include <cerrno>
#include <system_error>

namespace vexa::base {

// Fallback for file systems that hold no bytes in memory: each call reads the file again and wraps
// the result, so two calls share nothing. An override is needed to share one copy.
Result<std::shared_ptr<const std::string>> FileSystem::read_shared_file(std::string_view path) {
  Result<std::string> content = read_file(path);
  if (!content) return fail(std::move(content).error());
  return std::make_shared<const std::string>(std::move(*content));
}

std::string clean_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elements;
  // How many leading ".." a relative path keeps, because nothing before them can absorb them.
  std::size_t kept_parents = 0;
  std::size_t position = 0;
  while (position < path.size()) {
    std::size_t end = path.find('/', position);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(position, end - position);
    // Steps past the slash; for the last element this goes beyond the size, which ends the loop.
    position = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // Only a real name may be popped, not a kept "..". For "../a/../..", the first ".." is kept,
      // "a" is pushed and popped, and the last ".." finds one element against one kept parent, so
      // it is kept too: "../..". In a rooted path nothing is kept, and a ".." at the root is
      // dropped.
      if (elements.size() > kept_parents) {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
        ++kept_parents;
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string cleaned = rooted ? "/" : "";
  for (std::size_t index = 0; index < elements.size(); ++index) {
    if (index > 0) cleaned += '/';
    cleaned.append(elements[index]);
  }
  // A relative path can cancel out completely, as "a/.." does, and then names the current
  // directory.
  return cleaned.empty() ? "." : cleaned;
}

Result<std::string> clean_absolute_path(std::string_view operation, std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return fail(std::string(operation) + " " + std::string(path) + ": path is not absolute");
  }
  return clean_path(path);
}

Error file_error(std::string_view operation, std::string_view path, int error_number) {
  std::string reason = std::generic_category().message(error_number);
  // Our messages are lower case throughout; the C library capitalises its texts.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  ErrorKind kind = ErrorKind::generic;
  if (error_number == ENOENT) kind = ErrorKind::not_found;
  if (error_number == EEXIST) kind = ErrorKind::already_exists;
  return Error(std::string(operation) + " " + std::string(path) + ": " + reason, kind);
}

}  // namespace vexa::base

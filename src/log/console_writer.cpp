/*
 * Writes text to a file descriptor, holding the output mutex for the whole text and the redraw
 * that follows it. write() adds line-clearing codes on a terminal and passes the bytes to
 * write_all(), which carries on after partial writes; then the persistent text, if set, is drawn
 * again.
 */
#include "log/console_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/file_system.h"

namespace vexa::log {

ConsoleWriter::ConsoleWriter(int fd, std::shared_ptr<std::mutex> output_mutex, bool is_terminal)
    : m_fd(fd), m_output_mutex(std::move(output_mutex)), m_is_terminal(is_terminal) {}

ConsoleWriter::~ConsoleWriter() {
  if (m_owns_fd) ::close(m_fd);
}

base::Result<std::shared_ptr<ConsoleWriter>> ConsoleWriter::open_append(const std::string& path, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return base::fail(base::file_error("open", path, errno));
  auto writer = std::make_shared<ConsoleWriter>(fd, std::make_shared<std::mutex>(), false);
  // A descriptor given to the constructor stays the caller's; this one is closed by the
  // destructor.
  writer->m_owns_fd = true;
  return writer;
}

void ConsoleWriter::set_persistent_text(std::function<void()> redraw) {
  std::lock_guard lock(*m_output_mutex);
  m_persistent_text = std::move(redraw);
}

bool ConsoleWriter::write(std::string_view text) {
  std::lock_guard lock(*m_output_mutex);
  bool written;
  if (m_is_terminal && text.find('\n') != std::string_view::npos) {
    // Clear to the end of each line, so a log line overwrites leftover progress-bar text.
    std::string cleared;
    cleared.reserve(text.size() + 16);
    for (char character : text) {
      if (character == '\n') cleared += "\x1b[0K";
      cleared += character;
    }
    written = write_all(cleared);
  } else {
    written = write_all(text);
  }
  // The mutex is held and not recursive, so the callback must draw with write_raw(); calling
  // write() here would deadlock.
  if (m_persistent_text) m_persistent_text();
  return written;
}

bool ConsoleWriter::write_all(std::string_view text) {
  while (!text.empty()) {
    ssize_t count = ::write(m_fd, text.data(), text.size());
    if (count < 0) {
      // A signal interrupted the call before any byte went out, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

}  // namespace vexa::log

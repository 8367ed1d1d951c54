#include "log/console_writer.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace vexa::log {

ConsoleWriter::ConsoleWriter(int fd, std::shared_ptr<std::mutex> output_mutex, bool is_terminal)
    : m_fd(fd), m_output_mutex(std::move(output_mutex)), m_is_terminal(is_terminal) {}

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
  if (m_persistent_text) m_persistent_text();
  return written;
}

bool ConsoleWriter::write_all(std::string_view text) {
  while (!text.empty()) {
    ssize_t count = ::write(m_fd, text.data(), text.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

}  // namespace vexa::log

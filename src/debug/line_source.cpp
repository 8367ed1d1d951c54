/*
 * Cuts a descriptor's bytes into lines for a single reading thread. read_line() serves buffered
 * lines first and otherwise polls the descriptor together with a pipe, into which close() writes
 * one byte to end the wait.
 */
#include "debug/line_source.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vexa::debug {

FileDescriptorLineSource::FileDescriptorLineSource(int descriptor) : m_descriptor(descriptor) {
  // Without a pipe reading still works, but close() can no longer wake it.
  if (::pipe2(m_wake_pipe, O_CLOEXEC) != 0) {
    m_wake_pipe[0] = -1;
    m_wake_pipe[1] = -1;
  }
}

FileDescriptorLineSource::~FileDescriptorLineSource() {
  for (int end : m_wake_pipe) {
    if (end >= 0) ::close(end);
  }
}

std::optional<std::string> FileDescriptorLineSource::read_line() {
  while (!m_ended) {
    if (const std::size_t feed = m_pending.find('\n'); feed != std::string::npos) {
      std::string line = m_pending.substr(0, feed);
      m_pending.erase(0, feed + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Checked only when no line feed is buffered; one more read can add 4096 bytes, so up to 69632
    // may be held.
    if (m_pending.size() > k_max_input_line) break;
    pollfd watched[2] = {{m_descriptor, POLLIN, 0}, {m_wake_pipe[0], POLLIN, 0}};
    const int ready = ::poll(watched, m_wake_pipe[0] >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (m_wake_pipe[0] >= 0 && watched[1].revents != 0) break;
    char chunk[4096];
    const ssize_t received = ::read(m_descriptor, chunk, sizeof chunk);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) {
      // A last line without a line feed still counts.
      m_ended = true;
      if (received == 0 && !m_pending.empty()) return std::exchange(m_pending, std::string());
      break;
    }
    m_pending.append(chunk, static_cast<std::size_t>(received));
  }
  // The end is final: later calls return empty without touching the descriptor.
  m_ended = true;
  return std::nullopt;
}

void FileDescriptorLineSource::close() {
  if (m_wake_pipe[1] < 0) return;
  const char wake = 1;
  [[maybe_unused]] auto written = ::write(m_wake_pipe[1], &wake, 1);
}

}  // namespace vexa::debug

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace vexa::log {

// One of the process's standard streams. Both writers share one output mutex, so lines of
// different tasks and of the two streams never interleave, and the progress display redraws
// under the same lock.
class ConsoleWriter {
 public:
  ConsoleWriter(int fd, std::shared_ptr<std::mutex> output_mutex, bool is_terminal);

  // Writes all bytes; false when the stream refused them.
  bool write(std::string_view text);

  int fd() const { return m_fd; }
  bool is_terminal() const { return m_is_terminal; }
  std::mutex& output_mutex() const { return *m_output_mutex; }
  // Redraws text that stays below the log, such as progress bars; called under the output mutex.
  void set_persistent_text(std::function<void()> redraw);

 private:
  bool write_all(std::string_view text);

  int m_fd;
  std::shared_ptr<std::mutex> m_output_mutex;
  bool m_is_terminal;
  std::function<void()> m_persistent_text;
};

}  // namespace vexa::log

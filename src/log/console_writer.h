#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vexa::log {

// One of the process's standard streams. Both writers share one output mutex, so lines of
// different tasks and of the two streams never interleave, and the progress display redraws
// under the same lock.
class ConsoleWriter {
 public:
  ConsoleWriter(int fd, std::shared_ptr<std::mutex> output_mutex, bool is_terminal);
  ~ConsoleWriter();
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

  // A writer that owns a file opened for appending, created with the mode when missing.
  static base::Result<std::shared_ptr<ConsoleWriter>> open_append(const std::string& path, unsigned mode);

  // Writes all bytes; false when the stream refused them.
  bool write(std::string_view text);

  int fd() const { return m_fd; }
  bool is_terminal() const { return m_is_terminal; }
  std::mutex& output_mutex() const { return *m_output_mutex; }
  // Writes the bytes as they are, without the lock or the persistent text; the caller holds the
  // output mutex (the progress display's own redraws).
  bool write_raw(std::string_view text) { return write_all(text); }
  // Redraws text that stays below the log, such as progress bars; called under the output mutex.
  void set_persistent_text(std::function<void()> redraw);

 private:
  bool write_all(std::string_view text);

  int m_fd;
  std::shared_ptr<std::mutex> m_output_mutex;
  bool m_is_terminal;
  std::function<void()> m_persistent_text;
  bool m_owns_fd = false;
};

}  // namespace vexa::log

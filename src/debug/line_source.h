#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/channel.h"

namespace vexa::debug {

// The longest line the standard-input resume listener accepts; a longer one ends it.
inline constexpr std::size_t k_max_input_line = 64 * 1024;

// Lines of input, read by one task: the process's standard input, or a test's feed.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line without its line feed; empty at the end of input, on a read error, on an
  // over-long line, and once close() was called.
  virtual std::optional<std::string> read_line() = 0;
  // Makes a waiting read_line() return empty; callable from any thread.
  virtual void close() = 0;
};

// Reads a file descriptor (standard input by default) without blocking the close: a read waits on
// the descriptor and on a wake-up pipe together.
class FileDescriptorLineSource final : public LineSource {
 public:
  explicit FileDescriptorLineSource(int descriptor = 0);
  ~FileDescriptorLineSource() override;
  FileDescriptorLineSource(const FileDescriptorLineSource&) = delete;
  FileDescriptorLineSource& operator=(const FileDescriptorLineSource&) = delete;

  std::optional<std::string> read_line() override;
  void close() override;

 private:
  int m_descriptor;
  int m_wake_pipe[2] = {-1, -1};
  std::string m_pending;
  bool m_ended = false;
};

// Lines a test hands over through a channel; closing the channel is the end of input.
class ChannelLineSource final : public LineSource {
 public:
  explicit ChannelLineSource(base::Channel<std::string> lines) : m_lines(std::move(lines)) {}
  std::optional<std::string> read_line() override { return m_lines.receive(); }
  void close() override { m_lines.close(); }

 private:
  base::Channel<std::string> m_lines;
};

}  // namespace vexa::debug

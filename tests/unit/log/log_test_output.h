#pragma once

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "log/console_writer.h"

namespace vexa::log {

// A console writer over a temporary file, read back as a user would see it.
class LogTestOutput {
 public:
  explicit LogTestOutput(bool is_terminal = false, std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>())
      : m_file(std::tmpfile()) {
    writer = std::make_shared<ConsoleWriter>(fileno(m_file), std::move(mutex), is_terminal);
  }
  ~LogTestOutput() { std::fclose(m_file); }
  std::string text() const {
    std::string text(1 << 20, '\0');
    text.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(fileno(m_file), text.data(), text.size(), 0))));
    return text;
  }
  std::shared_ptr<ConsoleWriter> writer;

 private:
  FILE* m_file;
};

}  // namespace vexa::log

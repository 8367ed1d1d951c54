/*
 * A logger that takes lines of every level and stores them under one mutex, so that a test can
 * later count or list them by level while other threads may still be logging.
 */
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "base/logger.h"

namespace vexa::metrics::testing {

// Keeps every log line; safe from the engine's tasks.
class RecordingLogger final : public base::Logger {
 public:
  // Code that asks before building a message still hands it over, whatever its level.
  bool enabled(base::LogLevel) const override { return true; }
  void log(base::LogLevel level, std::string_view message, const base::LogFields& fields) override {
    std::lock_guard lock(m_mutex);
    // The message is copied, since a view may not outlive the call.
    m_lines.push_back({level, std::string(message), fields});
  }
  // Lines of the level that contain the text.
  std::size_t count(base::LogLevel level, std::string_view text) const {
    std::lock_guard lock(m_mutex);
    std::size_t found = 0;
    for (const auto& line : m_lines) found += line.level == level && line.message.find(text) != std::string::npos;
    return found;
  }
  std::vector<std::string> messages(base::LogLevel level) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> found;
    for (const auto& line : m_lines) {
      if (line.level == level) found.push_back(line.message);
    }
    // A copy in logging order, usable after the lock is gone.
    return found;
  }

 private:
  struct Line {
    base::LogLevel level;
    std::string message;
    base::LogFields fields;
  };
  mutable std::mutex m_mutex;
  std::vector<Line> m_lines;
};

}  // namespace vexa::metrics::testing

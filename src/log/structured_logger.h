#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/logger.h"
#include "log/console_writer.h"

namespace vexa::log {

using base::LogFields;
using base::LogLevel;

enum class LogFormat : std::uint8_t { text, json, raw };

// "trace", "debug", "info", "warning", "error".
std::string_view log_level_name(LogLevel level);
// Case-insensitive; "warn" is accepted for warning.
base::Result<LogLevel> parse_log_level(std::string_view name);

struct LogEntry {
  std::chrono::system_clock::time_point time;
  LogLevel level;
  std::string_view message;
  const LogFields& fields;
};

// Sees every entry before it is written; may rewrite it (redaction) or carry it elsewhere (files).
class LogHook {
 public:
  virtual ~LogHook() = default;
  virtual void fire(LogEntry& entry, std::string& message, LogFields& fields) = 0;
};

// The program's structured logger: levels, fields, hooks and the text, JSON and raw line formats.
class StructuredLogger final : public base::Logger {
 public:
  // A null writer discards the formatted output (hooks still see every entry).
  StructuredLogger(std::shared_ptr<ConsoleWriter> writer, LogLevel level);

  bool enabled(LogLevel level) const override;
  void log(LogLevel level, std::string_view message, const LogFields& fields) override;

  void set_level(LogLevel level) { m_level.store(level); }
  LogLevel level() const { return m_level.load(); }
  void set_format(LogFormat format, bool colors);
  void set_writer(std::shared_ptr<ConsoleWriter> writer);
  void add_hook(std::shared_ptr<LogHook> hook);

  // Formats an entry the way this logger writes it, line feed included.
  std::string format(const LogEntry& entry) const;

 private:
  std::atomic<LogLevel> m_level;
  mutable std::mutex m_mutex;
  LogFormat m_format = LogFormat::text;
  bool m_colors = false;
  std::shared_ptr<ConsoleWriter> m_writer;
  std::vector<std::shared_ptr<LogHook>> m_hooks;
  std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
};

}  // namespace vexa::log

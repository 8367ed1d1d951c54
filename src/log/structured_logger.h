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

// A field value in its default text form: text as it is, numbers in decimal, "true"/"false".
std::string log_field_text(const base::LogFieldValue& value);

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
  // Whether fire() is called for entries of the level.
  virtual bool fires_at(LogLevel) const { return true; }
  virtual void fire(LogEntry& entry, std::string& message, LogFields& fields) = 0;
};

class AsyncHook;
class RedactionHook;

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

  // Secrets registered here are replaced in every entry before any hook or writer sees it:
  // `logger.redaction().add_secret(value)`.
  RedactionHook& redaction() const { return *m_redaction; }
  std::shared_ptr<RedactionHook> redaction_hook() const { return m_redaction; }
  // Makes this logger redact with another logger's secrets (the fallback and file loggers).
  void share_redaction(std::shared_ptr<RedactionHook> redaction);

  // Starts the hook's listening task and makes it the only destination: the writer is dropped.
  void add_destination(std::shared_ptr<AsyncHook> hook);
  // Ends the destinations' tasks and waits for their final writes; false when they did not end
  // within the timeout (they are then left to finish on their own).
  bool stop_destinations(std::chrono::nanoseconds timeout);

  // Formats an entry the way this logger writes it, line feed included.
  std::string format(const LogEntry& entry) const;
  LogFormat line_format() const;

 private:
  std::atomic<LogLevel> m_level;
  mutable std::mutex m_mutex;
  LogFormat m_format = LogFormat::text;
  bool m_colors = false;
  std::shared_ptr<ConsoleWriter> m_writer;
  std::vector<std::shared_ptr<LogHook>> m_hooks;
  std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
  std::shared_ptr<RedactionHook> m_redaction;
  struct Destination;
  std::vector<std::unique_ptr<Destination>> m_destinations;

 public:
  ~StructuredLogger() override;
};

// A logger that appends to a file (created with mode 0644 when missing) in the given format and
// level, redacting the secrets of `redaction`; for the script console's output file.
base::Result<std::shared_ptr<StructuredLogger>> open_file_logger(const std::string& path, LogFormat format,
                                                                 LogLevel level,
                                                                 std::shared_ptr<RedactionHook> redaction);

}  // namespace vexa::log

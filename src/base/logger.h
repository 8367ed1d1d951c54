/*
 * Defines the logging interface and a logger that discards its input. Callers use the per-level
 * helpers, which go through one private gate that asks enabled() before passing the line to the
 * virtual log().
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vexa::base {

enum class LogLevel : std::uint8_t { trace, debug, info, warning, error };

using LogFieldValue = std::variant<std::string, std::int64_t, double, bool>;
using LogFields = std::vector<std::pair<std::string, LogFieldValue>>;

// The seam every component logs through; the structured logger implements it.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(LogLevel level) const = 0;
  // May be called without a prior enabled() check, as FieldLogger does when it forwards, so an
  // implementation cannot assume that the level was tested.
  virtual void log(LogLevel level, std::string_view message, const LogFields& fields) = 0;

  void trace(std::string_view message, const LogFields& fields = {}) { write(LogLevel::trace, message, fields); }
  void debug(std::string_view message, const LogFields& fields = {}) { write(LogLevel::debug, message, fields); }
  void info(std::string_view message, const LogFields& fields = {}) { write(LogLevel::info, message, fields); }
  void warning(std::string_view message, const LogFields& fields = {}) { write(LogLevel::warning, message, fields); }
  void error(std::string_view message, const LogFields& fields = {}) { write(LogLevel::error, message, fields); }

 private:
  // The check saves only the log() call: the caller has already built the message and fields.
  // Where those are costly, ask enabled() first.
  void write(LogLevel level, std::string_view message, const LogFields& fields) {
    if (enabled(level)) log(level, message, fields);
  }
};

// Drops everything; for components built without a logger.
class NullLogger final : public Logger {
 public:
  // Returning false stops the helpers early; the empty log() covers direct calls.
  bool enabled(LogLevel) const override { return false; }
  void log(LogLevel, std::string_view, const LogFields&) override {}
};

}  // namespace vexa::base

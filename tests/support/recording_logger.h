#pragma once

// Header-only so that test executables which do not link vexa_test_support can use it too.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/logger.h"

namespace vexa::test_support {

// One logged line as a test reads it back.
struct LoggedLine {
  base::LogLevel level;
  std::string message;
  base::LogFields fields;

  // The field's value as text ("7" for the number 7), or "<missing>".
  std::string field(std::string_view name) const {
    for (const auto& [key, value] : fields) {
      if (key != name) continue;
      return std::visit(
          [](const auto& held) -> std::string {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::string>) {
              return held;
            } else if constexpr (std::is_same_v<Held, bool>) {
              return held ? "true" : "false";
            } else {
              return std::to_string(held);
            }
          },
          value);
    }
    return "<missing>";
  }
};

// How a line's message is compared with a test's text.
enum class Match { whole, prefix, part };

// Keeps every line it is handed, from any thread (VUs and engine tasks log from their own); tests
// read copies back while logging goes on.
class RecordingLogger final : public base::Logger {
 public:
  // Levels below `lowest` are not enabled, so the code under test does not even build those lines.
  explicit RecordingLogger(base::LogLevel lowest = base::LogLevel::trace) : m_lowest(lowest) {}

  bool enabled(base::LogLevel level) const override { return level >= m_lowest; }
  void log(base::LogLevel level, std::string_view message, const base::LogFields& fields) override {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(LoggedLine{level, std::string(message), fields});
  }

  std::vector<LoggedLine> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  std::vector<LoggedLine> lines(base::LogLevel level) const {
    return lines_where([level](const LoggedLine& line) { return line.level == level; });
  }
  // The lines whose field holds the text, such as the console's source=console.
  std::vector<LoggedLine> lines_with(std::string_view field, std::string_view value) const {
    return lines_where([field, value](const LoggedLine& line) { return line.field(field) == value; });
  }

  std::vector<std::string> messages() const { return messages_of(lines()); }
  std::vector<std::string> messages(base::LogLevel level) const { return messages_of(lines(level)); }

  std::size_t count(Match how, std::string_view text) const {
    return lines_where([how, text](const LoggedLine& line) { return matches(line.message, how, text); }).size();
  }
  std::size_t count(base::LogLevel level, Match how, std::string_view text) const {
    return lines_where([level, how, text](const LoggedLine& line) {
             return line.level == level && matches(line.message, how, text);
           })
        .size();
  }
  bool has(Match how, std::string_view text) const { return count(how, text) > 0; }
  bool has(base::LogLevel level, Match how, std::string_view text) const { return count(level, how, text) > 0; }

 private:
  static bool matches(std::string_view message, Match how, std::string_view text) {
    switch (how) {
      case Match::whole: return message == text;
      case Match::prefix: return message.starts_with(text);
      case Match::part: return message.find(text) != std::string_view::npos;
    }
    return false;
  }
  static std::vector<std::string> messages_of(const std::vector<LoggedLine>& lines) {
    std::vector<std::string> messages;
    messages.reserve(lines.size());
    for (const LoggedLine& line : lines) messages.push_back(line.message);
    return messages;
  }
  template <typename Keep>
  std::vector<LoggedLine> lines_where(Keep keep) const {
    std::lock_guard lock(m_mutex);
    std::vector<LoggedLine> kept;
    for (const LoggedLine& line : m_lines) {
      if (keep(line)) kept.push_back(line);
    }
    return kept;
  }

  const base::LogLevel m_lowest;
  mutable std::mutex m_mutex;
  std::vector<LoggedLine> m_lines;
};

// Level and message of each line, for comparing with a test's expected list.
inline std::vector<std::pair<base::LogLevel, std::string>> levels_and_messages(const std::vector<LoggedLine>& lines) {
  std::vector<std::pair<base::LogLevel, std::string>> pairs;
  pairs.reserve(lines.size());
  for (const LoggedLine& line : lines) pairs.emplace_back(line.level, line.message);
  return pairs;
}

}  // namespace vexa::test_support

#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/logger.h"

namespace vexa::output {

// Logs the failures of an output that sends to a server once per kind (a refused connection, a
// status 500...), not once per batch, and counts the rest; a server that is down for a whole run
// gives one line and a total instead of one line per push interval. Safe from any thread.
class SendFailureLog {
 public:
  // `message` is the error line's text, `subject` what the totals count ("writes", "batches").
  SendFailureLog(base::Logger& logger, std::string message, std::string subject)
      : m_logger(logger), m_message(std::move(message)), m_subject(std::move(subject)) {}

  // Logs at error level the first failure of its kind, with the error text; counts every one.
  void report(std::string_view kind, std::string_view error_text, const base::LogFields& extra = {});
  // Logs at warning level, once per kind, how many failed after the first one; then starts over.
  void log_totals();
  // Every failure reported so far (for tests and the totals).
  std::size_t count(std::string_view kind) const;

 private:
  base::Logger& m_logger;
  std::string m_message;
  std::string m_subject;
  mutable std::mutex m_mutex;
  std::map<std::string, std::size_t, std::less<>> m_counts;
};

}  // namespace vexa::output

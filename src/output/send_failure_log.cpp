/*
 * Keeps one counter per failure kind under a mutex, which decides whether a failure is logged or
 * only counted.
 */
#include "output/send_failure_log.h"

#include "base/message_format.h"

namespace vexa::output {

void SendFailureLog::report(std::string_view kind, std::string_view error_text, const base::LogFields& extra) {
  {
    std::lock_guard lock(m_mutex);
    auto found = m_counts.find(kind);
    if (found != m_counts.end()) {
      ++found->second;
      return;
    }
    // The entry is made under the lock, so of several threads reporting a new kind only one goes
    // on to log, after releasing it.
    m_counts.emplace(std::string(kind), 1);
  }
  base::LogFields fields = extra;
  fields.emplace_back("error", std::string(error_text));
  m_logger.error(m_message, fields);
}

void SendFailureLog::log_totals() {
  std::map<std::string, std::size_t, std::less<>> counts;
  {
    std::lock_guard lock(m_mutex);
    // Swapping empties the counters, so the next failure of a kind is logged again.
    counts.swap(m_counts);
  }
  for (const auto& [kind, count] : counts) {
    // A single failure already has its own line; five give a warning that says 5, the first
    // included.
    if (count < 2) continue;
    m_logger.warning(
        base::format_message("%d %s failed in all (%s); only the first one was logged", count, m_subject, kind),
        {{"failures", static_cast<std::int64_t>(count)}});
  }
}

std::size_t SendFailureLog::count(std::string_view kind) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_counts.find(kind);
  return found == m_counts.end() ? 0 : found->second;
}

}  // namespace vexa::output

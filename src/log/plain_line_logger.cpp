/*
 * Writes timestamped lines either to standard error or, once redirect() has set one, to a target
 * logger, with one mutex guarding the shared target pointer.
 */
#include "log/plain_line_logger.h"

#include <unistd.h>

#include <chrono>
#include <ctime>

namespace vexa::log {

PlainLineLogger& PlainLineLogger::instance() {
  static PlainLineLogger logger;
  return logger;
}

bool PlainLineLogger::enabled() const {
  std::shared_ptr<base::Logger> target;
  {
    // The pointer is copied out so the target is called without the lock held, and stays alive if
    // redirect() swaps it meanwhile.
    std::lock_guard lock(m_mutex);
    target = m_target;
  }
  return !target || target->enabled(base::LogLevel::info);
}

void PlainLineLogger::print(std::string_view line) {
  std::shared_ptr<base::Logger> target;
  {
    std::lock_guard lock(m_mutex);
    target = m_target;
  }
  if (line.ends_with('\n')) line.remove_suffix(1);
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  const std::size_t prefix_size = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  // The prefix is 20 characters for a four-digit year, and redirected lines carry it too.
  std::string text(prefix, prefix_size);
  text.append(line);
  if (target) {
    target->info(text);
    return;
  }
  text += '\n';
  // One write call, so concurrent lines do not interleave.
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, text.data(), text.size());
}

void PlainLineLogger::redirect(std::shared_ptr<base::Logger> target) {
  std::lock_guard lock(m_mutex);
  m_target = std::move(target);
}

}  // namespace vexa::log

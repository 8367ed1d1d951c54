#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/logger.h"

namespace vexa::log {

// The process's diagnostic line log (the debugger's per-line trace). Each line is written to
// standard error with a "YYYY/MM/DD HH:MM:SS " prefix until the command line redirects it into
// the structured log, where each line becomes one info entry.
class PlainLineLogger {
 public:
  static PlainLineLogger& instance();

  // Formats nothing when nobody would see the line: check before building an expensive line.
  bool enabled() const;
  void print(std::string_view line);

  // Sends every later line to the logger (at info level); null goes back to standard error.
  void redirect(std::shared_ptr<base::Logger> target);

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<base::Logger> m_target;
};

}  // namespace vexa::log

#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/logger.h"
#include "log/plain_line_logger.h"

namespace vexa::debug::testing {

// A diagnostic line log of its own whose lines the test reads back, without the time prefix.
struct RecordingLineLog {
  class Sink final : public base::Logger {
   public:
    bool enabled(base::LogLevel) const override { return true; }
    void log(base::LogLevel, std::string_view message, const base::LogFields&) override {
      std::lock_guard lock(mutex);
      // "YYYY/MM/DD HH:MM:SS " is 20 characters.
      lines.emplace_back(message.size() >= 20 ? message.substr(20) : message);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
  };

  RecordingLineLog() { logger.redirect(sink); }

  std::vector<std::string> lines() {
    std::lock_guard lock(sink->mutex);
    return sink->lines;
  }
  bool contains(std::string_view line) {
    for (const auto& seen : lines()) {
      if (seen == line) return true;
    }
    return false;
  }

  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  log::PlainLineLogger logger;
};

}  // namespace vexa::debug::testing

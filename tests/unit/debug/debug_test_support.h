#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/plain_line_logger.h"
#include "support/recording_logger.h"

namespace vexa::debug::testing {

// A diagnostic line log of its own whose lines the test reads back, without the time prefix.
struct RecordingLineLog {
  RecordingLineLog() { logger.redirect(sink); }

  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    for (const std::string& message : sink->messages()) {
      // "YYYY/MM/DD HH:MM:SS " is 20 characters.
      lines.push_back(message.size() >= 20 ? message.substr(20) : message);
    }
    return lines;
  }
  bool contains(std::string_view line) const {
    for (const auto& seen : lines()) {
      if (seen == line) return true;
    }
    return false;
  }

  std::shared_ptr<test_support::RecordingLogger> sink = std::make_shared<test_support::RecordingLogger>();
  log::PlainLineLogger logger;
};

}  // namespace vexa::debug::testing

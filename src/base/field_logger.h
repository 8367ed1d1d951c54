#pragma once

#include <string_view>
#include <utility>

#include "base/logger.h"

namespace vexa::base {

// A logger that adds its fields after each line's own, then forwards; for the loggers of one
// scenario, phase or component. The target must outlive it.
class FieldLogger final : public Logger {
 public:
  FieldLogger(Logger& target, LogFields fields) : m_target(target), m_fields(std::move(fields)) {}

  bool enabled(LogLevel level) const override { return m_target.enabled(level); }
  void log(LogLevel level, std::string_view message, const LogFields& fields) override {
    if (m_fields.empty()) {
      m_target.log(level, message, fields);
      return;
    }
    LogFields all = fields;
    all.insert(all.end(), m_fields.begin(), m_fields.end());
    m_target.log(level, message, all);
  }

 private:
  Logger& m_target;
  LogFields m_fields;
};

}  // namespace vexa::base

#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/structured_logger.h"

namespace vexa::log {

inline constexpr std::string_view k_redacted_text = "***SECRET_REDACTED***";

// Replaces every registered secret value in an entry's message, field names and text values.
// Until a secret is registered it leaves entries untouched.
class RedactionHook final : public LogHook {
 public:
  // Values that are blank after trimming white space are ignored: they would redact everything.
  void add_secret(std::string_view value);
  bool active() const;

  void fire(LogEntry& entry, std::string& message, LogFields& fields) override;

 private:
  mutable std::shared_mutex m_mutex;
  std::vector<std::string> m_secrets;
};

// The text with every occurrence of each secret replaced.
std::string redact_text(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace vexa::log

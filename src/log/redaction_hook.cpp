/*
 * Replaces registered secrets in log entries with a fixed marker. add_secret() fills a list kept
 * longest first, and fire() runs it over the message, then over each field's name and text value,
 * through redact_text(). Logging threads share the lock and registration takes it exclusively, so
 * several entries can be redacted at the same time.
 */
#include "log/redaction_hook.h"

#include <algorithm>
#include <mutex>

namespace vexa::log {

namespace {

// An empty value counts as blank too, which keeps add_secret() from storing a secret that matches
// at every position.
bool is_blank(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](unsigned char character) { return std::isspace(character) != 0; });
}

bool contains_any(std::string_view text, const std::vector<std::string>& secrets) {
  return std::any_of(secrets.begin(), secrets.end(),
                     [&](const std::string& secret) { return text.find(secret) != std::string_view::npos; });
}

}  // namespace

// Secrets must not be empty. The search resumes after the 21-character marker: a match at 1
// continues at 22, so a secret that is itself part of the marker cannot match there again and
// loop.
std::string redact_text(std::string_view text, const std::vector<std::string>& secrets) {
  std::string result(text);
  for (const auto& secret : secrets) {
    for (std::size_t found = result.find(secret); found != std::string::npos;
         found = result.find(secret, found + k_redacted_text.size())) {
      result.replace(found, secret.size(), k_redacted_text);
    }
  }
  return result;
}

void RedactionHook::add_secret(std::string_view value) {
  if (is_blank(value)) return;
  std::unique_lock lock(m_mutex);
  if (std::find(m_secrets.begin(), m_secrets.end(), value) != m_secrets.end()) return;
  m_secrets.emplace_back(value);
  // Longer secrets first, so a secret that contains a shorter one is replaced whole.
  std::stable_sort(m_secrets.begin(), m_secrets.end(),
                   [](const std::string& left, const std::string& right) { return left.size() > right.size(); });
}

bool RedactionHook::active() const {
  std::shared_lock lock(m_mutex);
  return !m_secrets.empty();
}

void RedactionHook::fire(LogEntry&, std::string& message, LogFields& fields) {
  std::shared_lock lock(m_mutex);
  if (m_secrets.empty()) return;
  if (contains_any(message, m_secrets)) message = redact_text(message, m_secrets);
  for (auto& [name, value] : fields) {
    if (contains_any(name, m_secrets)) name = redact_text(name, m_secrets);
    if (auto* text = std::get_if<std::string>(&value)) {
      if (contains_any(*text, m_secrets)) *text = redact_text(*text, m_secrets);
    } else if (std::holds_alternative<bool>(value)) {
      // Only text can be searched; kinds other than numbers are hidden rather than risk a leak.
      value = std::string("redaction of values of type bool is not supported, so the value is redacted");
    }
  }
}

}  // namespace vexa::log

#include "base/secret_values.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace vexa::base {

namespace {

bool is_blank(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](unsigned char character) { return std::isspace(character) != 0; });
}

}  // namespace

void SecretValues::add(std::string_view value) {
  if (is_blank(value)) return;
  std::unique_lock lock(m_mutex);
  if (std::find(m_values.begin(), m_values.end(), value) != m_values.end()) return;
  m_values.emplace_back(value);
  std::stable_sort(m_values.begin(), m_values.end(),
                   [](const std::string& left, const std::string& right) { return left.size() > right.size(); });
  m_any.store(true, std::memory_order_release);
}

bool SecretValues::found_in(std::string_view text) const {
  if (!any()) return false;
  std::shared_lock lock(m_mutex);
  return std::any_of(m_values.begin(), m_values.end(),
                     [&](const std::string& value) { return text.find(value) != std::string_view::npos; });
}

std::string SecretValues::redacted(std::string_view text) const {
  std::string result(text);
  redact(result);
  return result;
}

bool SecretValues::redact(std::string& text) const {
  if (!any()) return false;
  std::shared_lock lock(m_mutex);
  bool changed = false;
  for (const auto& value : m_values) {
    for (std::size_t found = text.find(value); found != std::string::npos;
         found = text.find(value, found + k_secret_redacted_text.size())) {
      text.replace(found, value.size(), k_secret_redacted_text);
      changed = true;
    }
  }
  return changed;
}

SecretValues& process_secret_values() {
  static SecretValues values;
  return values;
}

}  // namespace vexa::base

/*
 * Keeps a list of secret values, longest first, and replaces their occurrences in text. Adding
 * takes m_mutex exclusively while searches share it, and m_any lets searches skip the lock as long
 * as the list is empty. Text without a secret is left untouched by redact.
 */
#include "base/secret_values.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace vexa::base {

namespace {

bool is_blank(std::string_view value) {
  // An empty value counts as blank too, since all_of holds for an empty range. In the list it
  // would match at every place with length 0, and the loop in redact would never advance.
  return std::all_of(value.begin(), value.end(), [](unsigned char character) { return std::isspace(character) != 0; });
}

}  // namespace

void SecretValues::add(std::string_view value) {
  if (is_blank(value)) return;
  std::unique_lock lock(m_mutex);
  if (std::find(m_values.begin(), m_values.end(), value) != m_values.end()) return;
  m_values.emplace_back(value);
  // Redact takes the first value that matches, so the order decides the result: with abc and
  // abcdef listed, the text abcdef becomes one redaction text instead of one followed by def.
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
  if (std::none_of(m_values.begin(), m_values.end(),
                   [&](const std::string& value) { return text.find(value) != std::string::npos; })) {
    return false;
  }
  // One pass from the left, longest secret first at each place; the redaction text itself (put in
  // now or by an earlier pass) is never searched, so a secret that is part of it cannot mangle it.
  std::string result;
  result.reserve(text.size());
  const std::string_view source(text);
  std::size_t position = 0;
  while (position < source.size()) {
    const std::string_view rest = source.substr(position);
    if (rest.starts_with(k_secret_redacted_text)) {
      result += k_secret_redacted_text;
      position += k_secret_redacted_text.size();
      continue;
    }
    const auto match = std::find_if(m_values.begin(), m_values.end(),
                                    [&](const std::string& value) { return rest.starts_with(value); });
    if (match != m_values.end()) {
      result += k_secret_redacted_text;
      position += match->size();
    } else {
      result += source[position];
      ++position;
    }
  }
  text = std::move(result);
  return true;
}

SecretValues& process_secret_values() {
  static SecretValues values;
  return values;
}

}  // namespace vexa::base

/*
 * Builds the set of blocked host names from a list, flag text or JSON. Both readers go through
 * from_patterns, which validates each pattern and feeds the trie that answers lookups, while the
 * original list is kept for printing and comparison.
 */
#include "net/hostname_trie.h"

#include <nlohmann/json.hpp>

#include "base/message_format.h"
#include "net/hostname_pattern.h"
#include "net/option_text.h"

namespace vexa::net {

// One bad pattern rejects the whole list, so no partly filled set is returned.
base::Result<HostnameTrie> HostnameTrie::from_patterns(std::vector<std::string> patterns) {
  HostnameTrie trie;
  for (const auto& pattern : patterns) {
    if (!is_valid_hostname_pattern(pattern)) {
      return base::fail(base::format_message("invalid hostname pattern '%s'", pattern));
    }
    trie.m_trie.insert(pattern);
  }
  // Moved only after the loop, which still reads the patterns.
  trie.m_patterns = std::move(patterns);
  return trie;
}

base::Result<HostnameTrie> HostnameTrie::from_text(std::string_view text) {
  return from_patterns(split_option_list(text));
}

base::Result<std::optional<HostnameTrie>> HostnameTrie::from_json(const nlohmann::json& value) {
  // Null gives no set at all, which stays distinct from an empty list.
  if (value.is_null()) return std::optional<HostnameTrie>();
  auto patterns = string_list_from_json(value, "blockHostnames");
  if (!patterns) return std::unexpected(std::move(patterns.error()));
  auto trie = from_patterns(std::move(*patterns));
  if (!trie) return std::unexpected(std::move(trie.error()));
  return std::optional<HostnameTrie>(std::move(*trie));
}

std::string HostnameTrie::to_text() const {
  std::string text;
  for (const auto& pattern : m_patterns) {
    if (!text.empty()) text += ',';
    text += pattern;
  }
  return text;
}

base::OrderedJson to_ordered_json(const HostnameTrie& trie) { return trie.patterns(); }

}  // namespace vexa::net

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "net/pattern_trie.h"

namespace vexa::net {

// The "blockHostnames" option: case-insensitive host-name patterns with an optional leading
// wildcard, and the matcher the dialer asks before resolving a name.
class HostnameTrie {
 public:
  // An empty set that blocks nothing.
  HostnameTrie() = default;

  // Fails with "invalid hostname pattern '%s'" for the first pattern that is not one.
  static base::Result<HostnameTrie> from_patterns(std::vector<std::string> patterns);
  // Flag and environment form: comma-separated patterns.
  static base::Result<HostnameTrie> from_text(std::string_view text);
  // JSON form: a list of patterns; null is absent.
  static base::Result<std::optional<HostnameTrie>> from_json(const nlohmann::json& value);

  // The (lower-cased) pattern matching the name, or nothing.
  std::optional<std::string> contains(std::string_view hostname) const { return m_trie.find(hostname); }

  // The patterns as given.
  const std::vector<std::string>& patterns() const { return m_patterns; }
  std::string to_text() const;

  bool operator==(const HostnameTrie& other) const { return m_patterns == other.m_patterns; }

 private:
  std::vector<std::string> m_patterns;
  PatternTrie m_trie;
};

// JSON form: the list of patterns as given.
base::OrderedJson to_ordered_json(const HostnameTrie& trie);
// Lets nlohmann::json and base::OrderedJson documents take the value directly.
template <typename Json>
void to_json(Json& json, const HostnameTrie& trie) {
  json = Json(to_ordered_json(trie));
}

}  // namespace vexa::net

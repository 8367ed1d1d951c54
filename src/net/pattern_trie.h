#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::net {

// Host-name patterns stored from their last character to their first, so that a leading "*"
// wildcard is a leaf reached after the suffix it covers. Patterns are lower-cased; lookups are
// case-insensitive. Read-only after construction, so it can be shared between threads.
class PatternTrie {
 public:
  PatternTrie();

  void insert(std::string_view pattern);

  // The matching pattern (lower-cased) or nothing. An exact pattern beats a wildcard, and of the
  // wildcards the one covering the longest suffix wins: "*.a.com" matches "x.a.com" but not "a.com",
  // "*a.com" matches "a.com" and "ba.com", "*" matches every name.
  std::optional<std::string> find(std::string_view name) const;

  bool operator==(const PatternTrie&) const = default;

 private:
  struct Node {
    // Few children per node; a sorted vector keeps the trie copyable and compact.
    std::vector<std::pair<char, std::uint32_t>> children;
    bool leaf = false;
    bool operator==(const Node&) const = default;
  };

  std::optional<std::uint32_t> child(std::uint32_t node, char character) const;

  std::vector<Node> m_nodes;
};

}  // namespace vexa::net

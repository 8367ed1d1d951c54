/*
 * Stores host patterns as a trie walked from the last character back, and finds the pattern that
 * matches a name. Nodes live in one vector and refer to each other by index, with the root at 0,
 * so growth or copying leaves the links valid. The binary search in child needs the children
 * sorted, which insert maintains.
 */
#include "net/pattern_trie.h"

#include <algorithm>

#include "net/option_text.h"

namespace vexa::net {
namespace {

char lower_ascii(char character) {
  return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
}

}  // namespace

PatternTrie::PatternTrie() : m_nodes(1) {}

std::optional<std::uint32_t> PatternTrie::child(std::uint32_t node, char character) const {
  const auto& children = m_nodes[node].children;
  const auto found = std::lower_bound(children.begin(), children.end(), character,
                                      [](const auto& entry, char wanted) { return entry.first < wanted; });
  if (found == children.end() || found->first != character) return std::nullopt;
  return found->second;
}

void PatternTrie::insert(std::string_view pattern) {
  std::uint32_t node = 0;
  for (auto position = pattern.rbegin(); position != pattern.rend(); ++position) {
    const char character = lower_ascii(*position);
    if (const auto next = child(node, character)) {
      node = *next;
      continue;
    }
    const auto created = static_cast<std::uint32_t>(m_nodes.size());
    m_nodes.emplace_back();
    // Taken only after emplace_back, which may reallocate m_nodes and would leave an earlier
    // reference dangling.
    auto& children = m_nodes[node].children;
    const auto at = std::lower_bound(children.begin(), children.end(), character,
                                     [](const auto& entry, char wanted) { return entry.first < wanted; });
    children.insert(at, {character, created});
    node = created;
  }
  m_nodes[node].leaf = true;
}

std::optional<std::string> PatternTrie::find(std::string_view name) const {
  std::uint32_t node = 0;
  std::size_t consumed = 0;
  // Start of the suffix covered by the deepest wildcard seen so far.
  std::optional<std::size_t> wildcard_suffix;
  while (true) {
    // Tested before the end-of-name check so that "*a.com" also matches "a.com". A later hit
    // covers a longer suffix and replaces the earlier one. For "x.a.com" and "*.a.com", six
    // characters are consumed, so the suffix starts at 7 - 6 = 1.
    if (child(node, '*')) wildcard_suffix = name.size() - consumed;
    if (consumed == name.size()) break;
    const auto next = child(node, lower_ascii(name[name.size() - 1 - consumed]));
    if (!next) break;
    node = *next;
    ++consumed;
  }
  if (consumed == name.size() && m_nodes[node].leaf) return to_lower_ascii(name);
  if (wildcard_suffix) return "*" + to_lower_ascii(name.substr(*wildcard_suffix));
  return std::nullopt;
}

}  // namespace vexa::net

#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace vexa::metrics {

namespace detail {

class TagSetChildren;

// One node of a registry's tag-set trie: the set made of this node's pair and every pair on the
// way to the root. Keys ascend strictly towards the root, so this node holds the smallest key.
// Nodes are immutable once published and live as long as the trie's root.
class TagSetNode {
 public:
  // The root: the empty set.
  TagSetNode();
  TagSetNode(const TagSetNode* parent, std::string_view key, std::string_view value);
  ~TagSetNode();
  TagSetNode(const TagSetNode&) = delete;
  TagSetNode& operator=(const TagSetNode&) = delete;

  bool is_root() const { return m_parent == nullptr; }
  const TagSetNode* parent() const { return m_parent; }
  const std::string& key() const { return m_key; }
  const std::string& value() const { return m_value; }
  std::size_t size() const { return m_size; }

  const TagSetNode* with(std::string_view key, std::string_view value) const;
  const TagSetNode* without(std::string_view key) const;
  const TagSetNode* find(std::string_view key) const;
  bool contains(const TagSetNode* other) const;

 private:
  const TagSetNode* m_parent;
  std::string m_key;
  std::string m_value;
  std::size_t m_size;
  // Results of with() on this node, keyed by the added pair; also owns this node's direct children.
  std::unique_ptr<TagSetChildren> m_children;
};

}  // namespace detail

// An immutable, interned set of (key, value) text tags, at most one value per key. Sets derived
// from the same registry root with the same pairs are the same object, so equality and hashing are
// pointer operations. A TagSet is a handle: copying it is copying a pointer. A default-constructed
// handle refers to no set at all and is only good for assignment and comparison.
class TagSet {
 public:
  using Pair = std::pair<std::string_view, std::string_view>;

  // Walks the pairs in ascending byte order of their keys.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Pair;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Pair;

    Iterator() = default;
    explicit Iterator(const detail::TagSetNode* node) : m_node(node) {}
    Pair operator*() const { return {m_node->key(), m_node->value()}; }
    Iterator& operator++() {
      m_node = m_node->parent();
      if (m_node->is_root()) m_node = nullptr;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator&) const = default;

   private:
    const detail::TagSetNode* m_node = nullptr;
  };

  TagSet() = default;
  explicit TagSet(const detail::TagSetNode* node) : m_node(node) {}

  bool is_valid() const { return m_node != nullptr; }
  // True only for the root (empty) set.
  bool is_empty() const { return node().is_root(); }
  std::size_t size() const { return node().size(); }

  // The set with key=value, replacing an existing value of key; this set when it already holds the pair.
  TagSet with(std::string_view key, std::string_view value) const { return TagSet(node().with(key, value)); }
  // The set without key; this set when key is absent.
  TagSet without(std::string_view key) const { return TagSet(node().without(key)); }
  // This set plus every pair of the map, added in ascending key order.
  TagSet with_tags_from_map(const std::map<std::string, std::string>& tags) const;

  // The value of key; the view lives as long as the registry.
  std::optional<std::string_view> get(std::string_view key) const;
  // Whether every pair of other is in this set (true for the empty set and for this set).
  bool contains(TagSet other) const { return node().contains(&other.node()); }
  // A new plain map of the pairs.
  std::map<std::string, std::string> to_map() const;

  // One object with the pairs in ascending key order.
  nlohmann::ordered_json to_json() const;
  // Tag sets are interned per registry, so they cannot be read back on their own.
  static base::Result<TagSet> from_json(const nlohmann::json& value);

  Iterator begin() const { return Iterator(node().is_root() ? nullptr : m_node); }
  Iterator end() const { return Iterator(); }

  // The interned node's address: the identity of the set.
  const void* identity() const { return m_node; }
  bool operator==(const TagSet&) const = default;

 private:
  [[noreturn]] static void throw_invalid_handle();
  const detail::TagSetNode& node() const {
    if (m_node == nullptr) throw_invalid_handle();
    return *m_node;
  }

  const detail::TagSetNode* m_node = nullptr;
};

}  // namespace vexa::metrics

template <>
struct std::hash<vexa::metrics::TagSet> {
  std::size_t operator()(const vexa::metrics::TagSet& tags) const noexcept {
    return std::hash<const void*>{}(tags.identity());
  }
};

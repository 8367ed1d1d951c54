#include "metrics/tag_set.h"

#include <stdexcept>
#include <string>

#include "base/secret_values.h"
#include "metrics/tag_set_children.h"

namespace vexa::metrics {
namespace detail {

TagSetNode::TagSetNode() : m_parent(nullptr), m_size(0), m_children(std::make_unique<TagSetChildren>()) {}

TagSetNode::TagSetNode(const TagSetNode* parent, std::string_view key, std::string_view value)
    : m_parent(parent),
      m_key(key),
      m_value(value),
      m_size(parent->size() + 1),
      m_children(std::make_unique<TagSetChildren>()) {}

TagSetNode::~TagSetNode() = default;

namespace {

// Set while a pair is added with its secrets replaced, so that a secret that is part of the
// replacement text does not start another replacement.
thread_local bool t_redacting = false;

}  // namespace

const TagSetNode* TagSetNode::with(std::string_view key, std::string_view value) const {
  if (!is_root() && m_key == key && m_value == value) return this;
  const std::size_t hash = TagSetChildren::hash_pair(key, value);
  if (const auto* known = m_children->find(hash, key, value)) return known;

  // A secret a script has read never reaches a tag set, so no output, summary or API answer shows
  // it. Pairs holding one are never stored, so only a pair not seen before pays for the search, and
  // until a secret is read that costs one atomic load.
  if (const base::SecretValues& secrets = base::process_secret_values(); secrets.any() && !t_redacting) {
    if (secrets.found_in(key) || secrets.found_in(value)) {
      const std::string redacted_key = secrets.redacted(key);
      const std::string redacted_value = secrets.redacted(value);
      t_redacting = true;
      const TagSetNode* result = with(redacted_key, redacted_value);
      t_redacting = false;
      return result;
    }
  }

  // Work out the answer from already interned sets outside the lock; only a brand-new direct child
  // is made under it, so two tasks adding the same pair always end up with one node.
  const TagSetNode* derived = nullptr;
  if (!is_root() && m_key == key) {
    derived = m_parent->with(key, value);
  } else if (!is_root() && key > std::string_view(m_key)) {
    derived = m_parent->with(key, value)->with(m_key, m_value);
  }
  return m_children->find_or_store(hash, key, value, [&]() -> const TagSetNode* {
    if (derived != nullptr) return derived;
    return m_children->adopt_child(std::make_unique<TagSetNode>(this, key, value));
  });
}

const TagSetNode* TagSetNode::without(std::string_view key) const {
  if (is_root()) return this;
  if (m_key == key) return m_parent;
  // This node holds the smallest key, so a smaller key cannot be in the set.
  if (key < std::string_view(m_key)) return this;
  return m_parent->without(key)->with(m_key, m_value);
}

const TagSetNode* TagSetNode::find(std::string_view key) const {
  for (const TagSetNode* node = this; !node->is_root(); node = node->m_parent) {
    const int order = std::string_view(node->m_key).compare(key);
    if (order == 0) return node;
    if (order > 0) return nullptr;
  }
  return nullptr;
}

bool TagSetNode::contains(const TagSetNode* other) const {
  const TagSetNode* mine = this;
  // Both paths ascend in key order, so one merge-like walk decides.
  while (!other->is_root()) {
    if (mine->is_root()) return false;
    const int order = std::string_view(mine->m_key).compare(other->m_key);
    if (order > 0) return false;
    if (order == 0) {
      if (mine->m_value != other->m_value) return false;
      other = other->m_parent;
    }
    mine = mine->m_parent;
  }
  return true;
}

}  // namespace detail

void TagSet::throw_invalid_handle() { throw std::logic_error("use of a TagSet handle that refers to no set"); }

TagSet TagSet::with_tags_from_map(const std::map<std::string, std::string>& tags) const {
  const detail::TagSetNode* result = &node();
  for (const auto& [key, value] : tags) result = result->with(key, value);
  return TagSet(result);
}

std::optional<std::string_view> TagSet::get(std::string_view key) const {
  if (const auto* found = node().find(key)) return std::string_view(found->value());
  return std::nullopt;
}

std::map<std::string, std::string> TagSet::to_map() const {
  std::map<std::string, std::string> tags;
  for (auto [key, value] : *this) tags.emplace(key, value);
  return tags;
}

nlohmann::ordered_json TagSet::to_json() const {
  auto object = nlohmann::ordered_json::object();
  for (auto [key, value] : *this) object[std::string(key)] = std::string(value);
  return object;
}

base::Result<TagSet> TagSet::from_json(const nlohmann::json&) {
  return base::fail("metrics.TagSet cannot be directly unmarshalled from JSON");
}

}  // namespace vexa::metrics

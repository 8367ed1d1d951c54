#include "metrics/tag_set_children.h"

#include <functional>

#include "metrics/tag_set.h"

namespace vexa::metrics::detail {
namespace {

constexpr std::size_t k_initial_capacity = 4;

}  // namespace

TagSetChildren::Table::Table(std::size_t capacity)
    : mask(capacity - 1), slots(std::make_unique<std::atomic<const Entry*>[]>(capacity)) {}

TagSetChildren::~TagSetChildren() = default;

std::size_t TagSetChildren::hash_pair(std::string_view key, std::string_view value) {
  const std::size_t key_hash = std::hash<std::string_view>{}(key);
  const std::size_t value_hash = std::hash<std::string_view>{}(value);
  return key_hash ^ (value_hash + 0x9e3779b97f4a7c15ULL + (key_hash << 6) + (key_hash >> 2));
}

const TagSetNode* TagSetChildren::find(std::size_t hash, std::string_view key, std::string_view value) const {
  const Table* table = m_table.load(std::memory_order_acquire);
  if (table == nullptr) return nullptr;
  // Linear probing; the table is never more than half full, so an empty slot ends every search.
  for (std::size_t index = hash & table->mask;; index = (index + 1) & table->mask) {
    const Entry* entry = table->slots[index].load(std::memory_order_acquire);
    if (entry == nullptr) return nullptr;
    if (entry->hash == hash && entry->key == key && entry->value == value) return entry->node;
  }
}

const TagSetNode* TagSetChildren::adopt_child(std::unique_ptr<TagSetNode> child) {
  m_owned_children.push_back(std::move(child));
  return m_owned_children.back().get();
}

void TagSetChildren::insert_into(Table& table, const Entry* entry) {
  for (std::size_t index = entry->hash & table.mask;; index = (index + 1) & table.mask) {
    if (table.slots[index].load(std::memory_order_relaxed) == nullptr) {
      table.slots[index].store(entry, std::memory_order_release);
      return;
    }
  }
}

void TagSetChildren::store(std::size_t hash, std::string_view key, std::string_view value, const TagSetNode* node) {
  m_entries.push_back(std::make_unique<Entry>(Entry{hash, std::string(key), std::string(value), node}));
  const Entry* entry = m_entries.back().get();
  const Table* current = m_table.load(std::memory_order_relaxed);
  const std::size_t capacity = current == nullptr ? 0 : current->mask + 1;
  if ((m_count + 1) * 2 > capacity) {
    // Grow into a fresh table and publish it whole; readers of the old one still find every entry
    // that was there, and a miss only sends them to the locked path.
    auto grown = std::make_unique<Table>(capacity == 0 ? k_initial_capacity : capacity * 2);
    for (const auto& existing : m_entries) insert_into(*grown, existing.get());
    m_table.store(grown.get(), std::memory_order_release);
    m_tables.push_back(std::move(grown));
  } else {
    insert_into(*m_tables.back(), entry);
  }
  ++m_count;
}

}  // namespace vexa::metrics::detail

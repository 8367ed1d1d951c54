#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::metrics::detail {

class TagSetNode;

// The child map of one tag-set node: (key, value) -> resulting node, with lock-free lookups and
// load-or-store insertion under a mutex. Lookups never allocate. Entries and tables are never
// freed before the map itself, so a reader can never see freed memory; a grown table leaves the
// old one behind, which costs at most as much as the live table.
class TagSetChildren {
 public:
  TagSetChildren() = default;
  ~TagSetChildren();
  TagSetChildren(const TagSetChildren&) = delete;
  TagSetChildren& operator=(const TagSetChildren&) = delete;

  static std::size_t hash_pair(std::string_view key, std::string_view value);

  const TagSetNode* find(std::size_t hash, std::string_view key, std::string_view value) const;

  // The stored node for the pair; when there is none yet, stores make() and returns it. make() runs
  // under the lock, so concurrent callers agree on one node. It may return a new direct child made
  // with adopt_child().
  template <typename Make>
  const TagSetNode* find_or_store(std::size_t hash, std::string_view key, std::string_view value, Make&& make) {
    std::lock_guard lock(m_mutex);
    if (const auto* found = find(hash, key, value)) return found;
    const TagSetNode* made = make();
    store(hash, key, value, made);
    return made;
  }

  // Takes ownership of a direct child; call only from inside find_or_store's make().
  const TagSetNode* adopt_child(std::unique_ptr<TagSetNode> child);

 private:
  struct Entry {
    std::size_t hash;
    std::string key;
    std::string value;
    const TagSetNode* node;
  };
  struct Table {
    explicit Table(std::size_t capacity);
    std::size_t mask;
    std::unique_ptr<std::atomic<const Entry*>[]> slots;
  };

  void store(std::size_t hash, std::string_view key, std::string_view value, const TagSetNode* node);
  static void insert_into(Table& table, const Entry* entry);

  std::atomic<const Table*> m_table{nullptr};
  std::mutex m_mutex;
  std::size_t m_count = 0;
  std::vector<std::unique_ptr<Table>> m_tables;
  std::vector<std::unique_ptr<Entry>> m_entries;
  std::vector<std::unique_ptr<TagSetNode>> m_owned_children;
};

}  // namespace vexa::metrics::detail

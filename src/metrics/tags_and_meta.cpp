/*
 * Edits the tags and metadata behind new samples while earlier samples may still share the
 * metadata map. Setting an entry and deleting a present one both get the map through one
 * copy-on-write step, so samples keep what they were given. System tags are routed to the metadata
 * or the tag set by their kind.
 */
#include "metrics/tags_and_meta.h"

#include <atomic>
#include <string>

#include "base/secret_values.h"

namespace vexa::metrics {

Metadata& TagsAndMeta::writable_metadata() {
  if (!metadata) {
    metadata = std::make_shared<Metadata>();
  } else if (metadata.use_count() == 1) {
    // The last sample that shared the map released it on another thread; order its reads before our writes.
    std::atomic_thread_fence(std::memory_order_acquire);
  } else {
    // Samples keep the old map; only this working copy moves to the new one.
    metadata = std::make_shared<Metadata>(*metadata);
  }
  return *metadata;
}

void TagsAndMeta::set_metadata(std::string_view key, std::string_view value) {
  // Metadata reaches the outputs like tags do: a secret a script has read is replaced first.
  std::string redacted_key;
  std::string redacted_value;
  if (const base::SecretValues& secrets = base::process_secret_values(); secrets.any()) {
    if (secrets.found_in(key) || secrets.found_in(value)) {
      redacted_key = secrets.redacted(key);
      redacted_value = secrets.redacted(value);
      // The views now point into the two strings declared at function scope, which must outlive
      // the map update below.
      key = redacted_key;
      value = redacted_value;
    }
  }
  auto& map = writable_metadata();
  auto found = map.find(key);
  if (found != map.end()) {
    found->second.assign(value);
  } else {
    map.emplace(std::string(key), std::string(value));
  }
}

void TagsAndMeta::delete_metadata(std::string_view key) {
  if (!metadata) return;
  // An absent key returns here, before a shared map would be copied for nothing.
  if (metadata->find(key) == metadata->end()) return;
  auto& map = writable_metadata();
  // Looked up again because writable_metadata() may have switched to a copy, where an earlier
  // iterator would not be valid.
  map.erase(map.find(key));
}

void TagsAndMeta::set_system_tag_or_meta(SystemTag tag, std::string_view value) {
  if (is_metadata_system_tag(tag)) {
    set_metadata(system_tag_name(tag), value);
  } else {
    set_tag(system_tag_name(tag), value);
  }
}

void TagsAndMeta::set_system_tag_or_meta_if_enabled(const SystemTagSet* enabled, SystemTag tag,
                                                    std::string_view value) {
  if (has(enabled, tag)) set_system_tag_or_meta(tag, value);
}

TagsAndMeta TagsAndMeta::clone() const {
  TagsAndMeta copy;
  copy.tags = tags;
  if (metadata) copy.metadata = std::make_shared<Metadata>(*metadata);
  return copy;
}

}  // namespace vexa::metrics

#pragma once

#include <memory>
#include <string_view>

#include "metrics/sample.h"
#include "metrics/system_tag.h"
#include "metrics/tag_set.h"

namespace vexa::metrics {

// The mutable working copy of tags and metadata that a VU or a request carries before samples are
// made from it. Not safe for concurrent use: each owner has its own, and clone() hands one over.
struct TagsAndMeta {
  TagSet tags;
  // Null while no metadata was set. Samples share the map; it is copied before a change while any
  // sample still holds it.
  std::shared_ptr<Metadata> metadata;

  void set_tag(std::string_view key, std::string_view value) { tags = tags.with(key, value); }
  void delete_tag(std::string_view key) { tags = tags.without(key); }
  void set_metadata(std::string_view key, std::string_view value);
  void delete_metadata(std::string_view key);

  // iter and vu go to the metadata (so they never multiply series); every other tag to the tags.
  void set_system_tag_or_meta(SystemTag tag, std::string_view value);
  // The above, only when the enabled set exists and holds the tag.
  void set_system_tag_or_meta_if_enabled(const SystemTagSet* enabled, SystemTag tag, std::string_view value);

  // A copy with its own metadata map (the tag set is immutable and shared); no map stays no map.
  TagsAndMeta clone() const;
  // The metadata to attach to a sample, shared with this working copy.
  SharedMetadata shared_metadata() const { return metadata; }

 private:
  Metadata& writable_metadata();
};

}  // namespace vexa::metrics

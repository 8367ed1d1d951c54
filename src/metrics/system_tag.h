#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vexa::metrics {

// One tag the system itself can attach to samples; each is a single bit.
enum class SystemTag : std::uint32_t {
  proto = 1U << 0,
  subproto = 1U << 1,
  status = 1U << 2,
  method = 1U << 3,
  url = 1U << 4,
  name = 1U << 5,
  group = 1U << 6,
  check = 1U << 7,
  error = 1U << 8,
  error_code = 1U << 9,
  tls_version = 1U << 10,
  scenario = 1U << 11,
  service = 1U << 12,
  expected_response = 1U << 13,
  iter = 1U << 14,
  vu = 1U << 15,
  ocsp_status = 1U << 16,
  ip = 1U << 17,
};

// Every system tag, in enumeration order (the order used wherever a set is listed, except JSON).
std::span<const SystemTag> all_system_tags();

// The tag's name, or "SystemTag(N)" for a value outside the table.
std::string to_string(SystemTag tag);
// The tag's name without allocating; empty for a value outside the table.
std::string_view system_tag_name(SystemTag tag);
bool is_a_system_tag(std::uint32_t value);
// Exact, case-sensitive lookup; "NAME does not belong to SystemTag values" otherwise.
base::Result<SystemTag> system_tag_from_string(std::string_view name);

// The high-cardinality tags that go into a sample's metadata, never into its tag set.
constexpr std::uint32_t k_metadata_system_tags =
    static_cast<std::uint32_t>(SystemTag::iter) | static_cast<std::uint32_t>(SystemTag::vu);
inline bool is_metadata_system_tag(SystemTag tag) {
  return (static_cast<std::uint32_t>(tag) & k_metadata_system_tags) != 0;
}

// Tag names mapped to true: the script-facing form of an enabled set.
using EnabledTags = std::map<std::string, bool>;

// A set of system tags, stored as a 32-bit mask.
class SystemTagSet {
 public:
  // The first fourteen tags: everything but iter, vu, ocsp_status and ip.
  static constexpr std::uint32_t k_default_bits = 16383;

  constexpr SystemTagSet() = default;
  constexpr explicit SystemTagSet(std::uint32_t bits) : m_bits(bits) {}
  static constexpr SystemTagSet default_set() { return SystemTagSet(k_default_bits); }
  // Every known name of the list; unknown names are skipped without error.
  static SystemTagSet from_names(std::span<const std::string> names);

  constexpr std::uint32_t bits() const { return m_bits; }
  constexpr bool has(SystemTag tag) const { return (m_bits & static_cast<std::uint32_t>(tag)) != 0; }
  constexpr void add(SystemTag tag) { m_bits |= static_cast<std::uint32_t>(tag); }
  // The member tags in enumeration order.
  std::vector<SystemTag> members() const;
  EnabledTags to_enabled_tags() const;
  // Member names joined with "," in enumeration order.
  std::string set_string() const;

  // A JSON array of the member names in ascending byte order.
  nlohmann::json to_json() const;
  // Reads an array of names: an empty array leaves the set as it is, otherwise the set becomes
  // exactly the known names of the array. Anything but an array of texts is an error.
  base::Status assign_from_json(const nlohmann::json& value);
  // Reads "a, b ,c": each trimmed piece that names a tag is added; blank and unknown pieces are skipped.
  void add_from_text(std::string_view text);

  constexpr bool operator==(const SystemTagSet&) const = default;

 private:
  std::uint32_t m_bits = 0;
};

// Whether an optional enabled set exists and holds the tag.
inline bool has(const SystemTagSet* set, SystemTag tag) { return set != nullptr && set->has(tag); }

// Adds "a, b ,c" to the map: each trimmed, non-empty piece becomes an entry.
void add_enabled_tags_from_text(EnabledTags& tags, std::string_view text);
// Replaces the map with the names of a JSON array of texts.
base::Status assign_enabled_tags_from_json(EnabledTags& tags, const nlohmann::json& value);
// The names as a JSON array in ascending order.
nlohmann::json enabled_tags_to_json(const EnabledTags& tags);

}  // namespace vexa::metrics

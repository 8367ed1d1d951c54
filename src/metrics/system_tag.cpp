/*
 * Translates system tags between numeric values, names, sets, comma-separated text and JSON. One
 * constant table pairs each tag with its name, and lookups scan it linearly in either direction.
 * Set output walks the same table, so its order does not depend on the order of adding. Unknown
 * names are skipped when a set is read, whereas the enabled-tag maps accept names outside the
 * table.
 */
#include "metrics/system_tag.h"

#include <algorithm>
#include <array>
#include <bit>

#include "base/message_format.h"
#include "metrics/text_helpers.h"

namespace vexa::metrics {
namespace {

struct SystemTagName {
  SystemTag tag;
  std::string_view name;
};

// The size is written out here and in k_all_system_tags, so a new tag changes both. Too few rows
// would still compile and leave a trailing entry with an empty name, which a lookup of an empty
// name would then match.
constexpr std::array<SystemTagName, 18> k_system_tag_names{{
    {SystemTag::proto, "proto"},
    {SystemTag::subproto, "subproto"},
    {SystemTag::status, "status"},
    {SystemTag::method, "method"},
    {SystemTag::url, "url"},
    {SystemTag::name, "name"},
    {SystemTag::group, "group"},
    {SystemTag::check, "check"},
    {SystemTag::error, "error"},
    {SystemTag::error_code, "error_code"},
    {SystemTag::tls_version, "tls_version"},
    {SystemTag::scenario, "scenario"},
    {SystemTag::service, "service"},
    {SystemTag::expected_response, "expected_response"},
    {SystemTag::iter, "iter"},
    {SystemTag::vu, "vu"},
    {SystemTag::ocsp_status, "ocsp_status"},
    {SystemTag::ip, "ip"},
}};

// Filled from the table at compile time, so both list the tags in one order.
constexpr std::array<SystemTag, 18> k_all_system_tags = [] {
  std::array<SystemTag, 18> tags{};
  for (std::size_t index = 0; index < tags.size(); ++index) tags[index] = k_system_tag_names[index].tag;
  return tags;
}();

const SystemTagName* find_by_value(std::uint32_t value) {
  for (const auto& entry : k_system_tag_names) {
    if (static_cast<std::uint32_t>(entry.tag) == value) return &entry;
  }
  return nullptr;
}

const SystemTagName* find_by_name(std::string_view name) {
  for (const auto& entry : k_system_tag_names) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

base::Status invalid_name_list() { return base::fail("system tags must be a list of tag names"); }

}  // namespace

std::span<const SystemTag> all_system_tags() { return k_all_system_tags; }

std::string to_string(SystemTag tag) {
  if (const auto* entry = find_by_value(static_cast<std::uint32_t>(tag))) return std::string(entry->name);
  return base::format_message("SystemTag(%d)", static_cast<std::uint32_t>(tag));
}

// The view points at the table's literals, so it stays valid for the whole program; an unknown
// value gives an empty view.
std::string_view system_tag_name(SystemTag tag) {
  const auto* entry = find_by_value(static_cast<std::uint32_t>(tag));
  return entry != nullptr ? entry->name : std::string_view();
}

bool is_a_system_tag(std::uint32_t value) { return find_by_value(value) != nullptr; }

base::Result<SystemTag> system_tag_from_string(std::string_view name) {
  if (const auto* entry = find_by_name(name)) return entry->tag;
  return base::fail(base::format_message("%s does not belong to SystemTag values", name));
}

SystemTagSet SystemTagSet::from_names(std::span<const std::string> names) {
  SystemTagSet set;
  for (const auto& name : names) {
    if (const auto* entry = find_by_name(name)) set.add(entry->tag);
  }
  return set;
}

std::vector<SystemTag> SystemTagSet::members() const {
  std::vector<SystemTag> tags;
  tags.reserve(static_cast<std::size_t>(std::popcount(m_bits)));
  for (const auto& entry : k_system_tag_names) {
    if (has(entry.tag)) tags.push_back(entry.tag);
  }
  return tags;
}

EnabledTags SystemTagSet::to_enabled_tags() const {
  EnabledTags tags;
  for (const auto& entry : k_system_tag_names) {
    if (has(entry.tag)) tags.emplace(entry.name, true);
  }
  return tags;
}

std::string SystemTagSet::set_string() const {
  std::string text;
  for (const auto& entry : k_system_tag_names) {
    if (!has(entry.tag)) continue;
    // A comma goes before every name but the first: status and method give "status,method".
    if (!text.empty()) text += ',';
    text += entry.name;
  }
  return text;
}

nlohmann::json SystemTagSet::to_json() const {
  std::vector<std::string> names;
  for (const auto& entry : k_system_tag_names) {
    if (has(entry.tag)) names.emplace_back(entry.name);
  }
  // Table order is not alphabetical: status and method come out as method, status.
  std::ranges::sort(names);
  return names;
}

base::Status SystemTagSet::assign_from_json(const nlohmann::json& value) {
  // null reads as an empty list, which leaves the set unchanged.
  if (value.is_null()) return {};
  if (!value.is_array()) return invalid_name_list();
  // Collected apart, so a non-string item halfway through fails without changing this set.
  SystemTagSet parsed;
  for (const auto& item : value) {
    if (!item.is_string()) return invalid_name_list();
    if (const auto* entry = find_by_name(item.get_ref<const std::string&>())) parsed.add(entry->tag);
  }
  // An empty list keeps the current set, but a non-empty list of unknown names alone still
  // replaces it.
  if (!value.empty()) *this = parsed;
  return {};
}

// Adds to what the set already holds; "url, vu" adds both, as each piece is trimmed before the
// lookup.
void SystemTagSet::add_from_text(std::string_view text) {
  for_each_piece(text, ',', [&](std::string_view piece) {
    if (const auto* entry = find_by_name(trim_space(piece))) add(entry->tag);
  });
}

void add_enabled_tags_from_text(EnabledTags& tags, std::string_view text) {
  for_each_piece(text, ',', [&](std::string_view piece) {
    const auto name = trim_space(piece);
    // Blank pieces are dropped, so "a, ,b" adds only a and b; a name stored as false becomes true.
    if (!name.empty()) tags[std::string(name)] = true;
  });
}

base::Status assign_enabled_tags_from_json(EnabledTags& tags, const nlohmann::json& value) {
  EnabledTags parsed;
  // Here null and an empty list both clear the map, unlike SystemTagSet::assign_from_json, which
  // keeps its set.
  if (value.is_null()) {
    tags = std::move(parsed);
    return {};
  }
  if (!value.is_array()) return invalid_name_list();
  for (const auto& item : value) {
    if (!item.is_string()) return invalid_name_list();
    parsed[item.get<std::string>()] = true;
  }
  tags = std::move(parsed);
  return {};
}

nlohmann::json enabled_tags_to_json(const EnabledTags& tags) {
  // std::map already iterates in ascending key order.
  auto names = nlohmann::json::array();
  for (const auto& [name, enabled] : tags) {
    // Names stored as false are left out, so reading the list back loses them.
    if (enabled) names.push_back(name);
  }
  return names;
}

}  // namespace vexa::metrics

/*
 * Gives each kind of option value the same five operations: test whether it is specified, lay a
 * higher layer over it, write it as JSON, read it from JSON and read it from text. Callers use one
 * name for each and overload resolution picks the code by the field's type. Templates cover the
 * Nullable and optional wrappers, while plain overloads handle the concrete types, the run tags
 * map and the DNS settings. The test and the merge must agree on what counts as unspecified,
 * because a value that fails the test must not override a lower layer.
 */
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/nullable.h"
#include "config/options.h"

// The operations every kind of option value supports, as one overload set per operation, so that
// the generic code over the fields (JSON, environment, merging) needs no per-field code.
namespace vexa::config::option_values {

// --- whether a layer specified the value -----------------------------------------------------
template <typename T>
bool specified(const base::Nullable<T>& value) {
  // A default set through unset() carries a value without being valid, so it does not count as
  // specified.
  return value.valid();
}
template <typename T>
bool specified(const std::optional<T>& value) {
  // Presence alone decides: an optional holding an empty list is specified.
  return value.has_value();
}
// The map has no wrapper, so being empty stands for being absent. A layer therefore cannot ask for
// "no tags" explicitly.
inline bool specified(const std::map<std::string, std::string>& value) { return !value.empty(); }
bool specified(const net::DnsConfig& value);

// --- the higher layer laid over the lower one --------------------------------------------------
template <typename T>
void apply(base::Nullable<T>& lower, const base::Nullable<T>& higher) {
  lower.override_with(higher);
}
template <typename T>
void apply(std::optional<T>& lower, const std::optional<T>& higher) {
  // The higher value replaces the lower one entirely; lists are not joined. A present but empty
  // list also replaces what was below it.
  if (higher) lower = higher;
}
// Maps are replaced and not merged by key: {a:1} under {b:2} gives {b:2}.
inline void apply(std::map<std::string, std::string>& lower, const std::map<std::string, std::string>& higher) {
  if (!higher.empty()) lower = higher;
}
void apply(net::DnsConfig& lower, const net::DnsConfig& higher);

// --- JSON writing of a present value -----------------------------------------------------------
nlohmann::json to_json(const std::vector<scenarios::Stage>& value);
nlohmann::json to_json(const scenarios::ScenarioConfigs& value);
nlohmann::json to_json(const scenarios::ExecutionSegment& value);
nlohmann::json to_json(const scenarios::ExecutionSegmentSequence& value);
nlohmann::json to_json(const net::DnsConfig& value);
nlohmann::json to_json(const net::TlsCipherSuites& value);
nlohmann::json to_json(const net::TlsVersions& value);
nlohmann::json to_json(const std::vector<net::TlsAuth>& value);
nlohmann::json to_json(const std::map<std::string, nlohmann::json>& value);
nlohmann::json to_json(const std::vector<net::IpNet>& value);
nlohmann::json to_json(const net::HostnameTrie& value);
nlohmann::json to_json(const net::Hosts& value);
nlohmann::json to_json(const nlohmann::json& value);
nlohmann::json to_json(const std::vector<std::string>& value);
nlohmann::json to_json(const metrics::SystemTagSet& value);
nlohmann::json to_json(const std::map<std::string, std::string>& value);
nlohmann::json to_json(const net::IpPool& value);
// Passes the wrapper itself to nlohmann::json, so the JSON form, also of an unspecified value, is
// set by the conversion that belongs to Nullable.
template <typename T>
nlohmann::json to_json(const base::Nullable<T>& value) {
  return nlohmann::json(value);
}
// Forwards to the overload for the contained type. Overloads for types such as std::map or
// std::vector<std::string> must be declared above this template, since argument-dependent lookup
// at instantiation does not search this namespace for them.
template <typename T>
nlohmann::json to_json(const std::optional<T>& value) {
  return value ? to_json(*value) : nlohmann::json(nullptr);
}

// --- JSON reading: null leaves the value absent ---------------------------------------------------
base::Status from_json(std::optional<std::vector<scenarios::Stage>>& value, const nlohmann::json& json);
base::Status from_json(std::optional<scenarios::ScenarioConfigs>& value, const nlohmann::json& json);
base::Status from_json(std::optional<scenarios::ExecutionSegment>& value, const nlohmann::json& json);
base::Status from_json(std::optional<scenarios::ExecutionSegmentSequence>& value, const nlohmann::json& json);
// Takes the settings without an optional, because DnsConfig itself can represent having nothing
// specified.
base::Status from_json(net::DnsConfig& value, const nlohmann::json& json);
base::Status from_json(std::optional<net::TlsCipherSuites>& value, const nlohmann::json& json);
base::Status from_json(std::optional<net::TlsVersions>& value, const nlohmann::json& json);
base::Status from_json(std::optional<std::vector<net::TlsAuth>>& value, const nlohmann::json& json);
base::Status from_json(std::optional<std::map<std::string, nlohmann::json>>& value, const nlohmann::json& json);
base::Status from_json(std::optional<std::vector<net::IpNet>>& value, const nlohmann::json& json);
base::Status from_json(std::optional<net::HostnameTrie>& value, const nlohmann::json& json);
base::Status from_json(std::optional<net::Hosts>& value, const nlohmann::json& json);
base::Status from_json(std::optional<nlohmann::json>& value, const nlohmann::json& json);
base::Status from_json(std::optional<std::vector<std::string>>& value, const nlohmann::json& json);
base::Status from_json(std::optional<metrics::SystemTagSet>& value, const nlohmann::json& json);
base::Status from_json(std::map<std::string, std::string>& value, const nlohmann::json& json);
base::Status from_json(std::optional<net::IpPool>& value, const nlohmann::json& json);
// Handles every Nullable field through one parser chosen by T. The field is assigned only after a
// successful read.
template <typename T>
base::Status from_json(base::Nullable<T>& value, const nlohmann::json& json) {
  auto read = base::nullable_from_json<T>(json);
  if (!read) return base::fail(read.error());
  value = *read;
  return {};
}

// --- the environment's text form ----------------------------------------------------------------
base::Status from_text(base::NullBool& value, std::string_view text);
base::Status from_text(base::NullInt& value, std::string_view text);
base::Status from_text(base::NullDuration& value, std::string_view text);
base::Status from_text(base::NullString& value, std::string_view text);
base::Status from_text(std::optional<std::vector<scenarios::Stage>>& value, std::string_view text);
base::Status from_text(net::DnsConfig& value, std::string_view text);
base::Status from_text(std::optional<net::TlsCipherSuites>& value, std::string_view text);
base::Status from_text(std::optional<std::vector<net::TlsAuth>>& value, std::string_view text);
base::Status from_text(std::optional<std::map<std::string, nlohmann::json>>& value, std::string_view text);
base::Status from_text(std::optional<std::vector<net::IpNet>>& value, std::string_view text);
base::Status from_text(std::optional<net::HostnameTrie>& value, std::string_view text);
base::Status from_text(std::optional<net::Hosts>& value, std::string_view text);
base::Status from_text(std::optional<std::vector<std::string>>& value, std::string_view text);
base::Status from_text(std::optional<metrics::SystemTagSet>& value, std::string_view text);
base::Status from_text(std::map<std::string, std::string>& value, std::string_view text);
base::Status from_text(std::optional<net::IpPool>& value, std::string_view text);
// Options that the environment never sets.
template <typename T>
base::Status from_text(T&, std::string_view) {
  // Reached for types with no overload of their own above, such as TlsVersions, because a
  // non-template exact match is preferred. It lets code that visits all fields compile for them. A
  // new field type without a text overload therefore compiles too, and reports this error only
  // when a variable is read into it.
  return base::fail("this option is not read from the environment");
}

// A "[duration]:[target]" stage: an empty part leaves that field unspecified.
base::Result<scenarios::Stage> stage_from_text(std::string_view text);

}  // namespace vexa::config::option_values

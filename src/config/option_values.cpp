/*
 * Converts option values between their typed form and JSON, and from environment text, with one
 * overload per value type so that generic field code can call the same name for each. Readers for
 * optional fields build the result aside and assign it only on success, so a failed read leaves
 * the field as it was; the run tags map is instead cleared first and filled in place. JSON null
 * makes an optional field absent, either by a check here or through a parser that itself answers
 * with an optional. The type-specific parsing is left to the scenarios, net and metrics types, and
 * their errors are passed on unchanged.
 */
#include "config/option_values.h"

#include <charconv>

#include "base/duration.h"
#include "base/json.h"
#include "base/message_format.h"
#include "net/option_text.h"

namespace vexa::config::option_values {

namespace {

// Converts by way of text. nlohmann::json keeps object keys sorted, so the key order of the
// ordered value does not survive: {"b":1,"a":2} comes back as {"a":2,"b":1}.
nlohmann::json plain(const base::OrderedJson& value) { return nlohmann::json::parse(value.dump()); }

// Shared by the boolean, integer and tag text readers. For a list, the text passed in is the
// single bad item, not the whole list.
base::Error invalid_input(std::string_view text) {
  return base::Error(base::format_message("invalid input: %s", text));
}

// Takes a Result<std::optional<T>> reader's answer into an optional field.
template <typename T>
base::Status take(std::optional<T>& value, base::Result<std::optional<T>> read) {
  // On failure the function returns before touching the field, so the earlier value stays.
  if (!read) return base::fail(read.error());
  // An empty optional from the reader is a success too, and assigning it clears the field. This is
  // how a JSON null ends up as absent for the types that use this helper.
  value = std::move(*read);
  return {};
}

// For parsers that answer with a plain T and so cannot say "absent". Success leaves the field
// present, which is why the JSON readers that use this helper deal with null before calling it.
template <typename T>
base::Status take_present(std::optional<T>& value, base::Result<T> read) {
  if (!read) return base::fail(read.error());
  value = std::move(*read);
  return {};
}

}  // namespace

// The DNS settings are not wrapped in an optional, so they count as specified once at least one of
// their three parts is.
bool specified(const net::DnsConfig& value) {
  return value.ttl.valid() || value.select.valid() || value.policy.valid();
}

// Merging is delegated because the settings consist of separately nullable parts, and DnsConfig
// decides how they combine.
void apply(net::DnsConfig& lower, const net::DnsConfig& higher) { lower.apply(higher); }

// --- JSON writing ---------------------------------------------------------------------------------

nlohmann::json to_json(const std::vector<scenarios::Stage>& value) {
  // Starts from an explicit array so that an empty list is written as [] and not as null.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& stage : value) list.push_back(scenarios::stage_to_json(stage));
  return list;
}
nlohmann::json to_json(const scenarios::ScenarioConfigs& value) { return scenarios::scenario_configs_to_json(value); }
nlohmann::json to_json(const scenarios::ExecutionSegment& value) { return scenarios::execution_segment_to_json(value); }
nlohmann::json to_json(const scenarios::ExecutionSegmentSequence& value) {
  return scenarios::execution_segment_sequence_to_json(value);
}
nlohmann::json to_json(const net::DnsConfig& value) { return plain(net::to_ordered_json(value)); }
nlohmann::json to_json(const net::TlsCipherSuites& value) {
  // The suites may have no JSON form to give, in which case null is written.
  auto names = value.to_json();
  return names ? plain(*names) : nlohmann::json(nullptr);
}
nlohmann::json to_json(const net::TlsVersions& value) { return plain(net::to_ordered_json(value)); }
nlohmann::json to_json(const std::vector<net::TlsAuth>& value) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& auth : value) list.push_back(plain(net::to_ordered_json(auth)));
  return list;
}
nlohmann::json to_json(const std::map<std::string, nlohmann::json>& value) { return nlohmann::json(value); }
// Needs no loop, because nlohmann::json converts the vector element by element and relies on
// net::IpNet being convertible itself.
nlohmann::json to_json(const std::vector<net::IpNet>& value) { return nlohmann::json(value); }
nlohmann::json to_json(const net::HostnameTrie& value) { return plain(net::to_ordered_json(value)); }
nlohmann::json to_json(const net::Hosts& value) { return plain(net::to_ordered_json(value)); }
nlohmann::json to_json(const nlohmann::json& value) { return value; }
nlohmann::json to_json(const std::vector<std::string>& value) { return nlohmann::json(value); }
nlohmann::json to_json(const metrics::SystemTagSet& value) { return value.to_json(); }
nlohmann::json to_json(const std::map<std::string, std::string>& value) {
  // An empty map means unspecified, as in specified(), so it is written as null and not as {}.
  return value.empty() ? nlohmann::json(nullptr) : nlohmann::json(value);
}
nlohmann::json to_json(const net::IpPool& value) { return value.text(); }

// --- JSON reading ---------------------------------------------------------------------------------

base::Status from_json(std::optional<std::vector<scenarios::Stage>>& value, const nlohmann::json& json) {
  // Null makes the field absent, while [] goes through the loop and gives a present, empty list.
  // The two differ when layers are merged, since a present list counts as specified.
  if (json.is_null()) {
    value.reset();
    return {};
  }
  if (!json.is_array()) return base::fail(net::not_a_valid_value(json, "stages"));
  std::vector<scenarios::Stage> stages;
  for (const auto& item : json) {
    auto stage = scenarios::stage_from_json(item);
    // The first bad stage fails the whole list. The stages collected so far are in a local vector
    // and are dropped with it.
    if (!stage) return base::fail(stage.error());
    stages.push_back(*stage);
  }
  value = std::move(stages);
  return {};
}

// Null is handled here because the parser returns a plain ScenarioConfigs and take_present would
// always leave the field present.
base::Status from_json(std::optional<scenarios::ScenarioConfigs>& value, const nlohmann::json& json) {
  if (json.is_null()) {
    value.reset();
    return {};
  }
  return take_present(value, scenarios::scenario_configs_from_json(json));
}

// Null is passed on to the parser, whose optional answer decides whether the field ends up absent.
base::Status from_json(std::optional<scenarios::ExecutionSegment>& value, const nlohmann::json& json) {
  return take(value, scenarios::execution_segment_from_json(json));
}

base::Status from_json(std::optional<scenarios::ExecutionSegmentSequence>& value, const nlohmann::json& json) {
  if (json.is_null()) {
    value.reset();
    return {};
  }
  return take_present(value, scenarios::execution_segment_sequence_from_json(json));
}

// Replaces the settings as a whole. The parser sees only the JSON, so a ttl already held in the
// field is not carried over when the object names only the other parts.
base::Status from_json(net::DnsConfig& value, const nlohmann::json& json) {
  auto read = net::DnsConfig::from_json(json);
  if (!read) return base::fail(read.error());
  value = *read;
  return {};
}

base::Status from_json(std::optional<net::TlsCipherSuites>& value, const nlohmann::json& json) {
  return take(value, net::TlsCipherSuites::from_json(json));
}
base::Status from_json(std::optional<net::TlsVersions>& value, const nlohmann::json& json) {
  return take(value, net::TlsVersions::from_json(json));
}
base::Status from_json(std::optional<std::vector<net::TlsAuth>>& value, const nlohmann::json& json) {
  return take(value, net::tls_auth_from_json(json));
}

// Serves every field that maps names to raw JSON, hence the general word "object" in the error.
// The entries are kept as they are, without a check of their shape; the text reader of the same
// type ends here too.
base::Status from_json(std::optional<std::map<std::string, nlohmann::json>>& value, const nlohmann::json& json) {
  if (json.is_null()) {
    value.reset();
    return {};
  }
  if (!json.is_object()) return base::fail(net::not_a_valid_value(json, "object"));
  value = json.get<std::map<std::string, nlohmann::json>>();
  return {};
}

base::Status from_json(std::optional<std::vector<net::IpNet>>& value, const nlohmann::json& json) {
  return take(value, net::blacklist_from_json(json));
}
base::Status from_json(std::optional<net::HostnameTrie>& value, const nlohmann::json& json) {
  return take(value, net::HostnameTrie::from_json(json));
}
base::Status from_json(std::optional<net::Hosts>& value, const nlohmann::json& json) {
  return take(value, net::Hosts::from_json(json));
}

// Accepts JSON of any shape. The null check matters: without it the optional would hold a JSON
// null and count as specified.
base::Status from_json(std::optional<nlohmann::json>& value, const nlohmann::json& json) {
  if (json.is_null()) {
    value.reset();
  } else {
    value = json;
  }
  return {};
}

base::Status from_json(std::optional<std::vector<std::string>>& value, const nlohmann::json& json) {
  if (json.is_null()) {
    value.reset();
    return {};
  }
  return take_present(value, net::string_list_from_json(json, "list of texts"));
}

base::Status from_json(std::optional<metrics::SystemTagSet>& value, const nlohmann::json& json) {
  if (json.is_null()) {
    value.reset();
    return {};
  }
  // Reading into a fresh set means the names replace the earlier set and are not added to it, and
  // a failure leaves the field alone.
  metrics::SystemTagSet tags;
  if (auto read = tags.assign_from_json(json); !read) return read;
  value = tags;
  return {};
}

base::Status from_json(std::map<std::string, std::string>& value, const nlohmann::json& json) {
  // Clearing first makes a read replace the earlier tags. After null the map stays empty, which is
  // the unspecified state.
  value.clear();
  if (json.is_null()) return {};
  if (!json.is_object()) return base::fail(net::not_a_valid_value(json, "tags"));
  for (const auto& [key, item] : json.items()) {
    // Values are not converted to text, so {"a":"1"} is accepted and {"a":1} is refused.
    if (!item.is_string()) return base::fail(net::not_a_valid_value(item, "tag"));
    value[key] = item.get<std::string>();
  }
  return {};
}

base::Status from_json(std::optional<net::IpPool>& value, const nlohmann::json& json) {
  if (json.is_null()) {
    value.reset();
    return {};
  }
  if (!json.is_string()) return base::fail(net::not_a_valid_value(json, "IP pool"));
  return take_present(value, net::IpPool::parse(json.get<std::string>()));
}

// --- environment text -----------------------------------------------------------------------------

base::Status from_text(base::NullBool& value, std::string_view text) {
  // Matching is exact and case-sensitive: "True" and "1" are refused. Empty text and "null" both
  // leave the value unspecified.
  if (text.empty() || text == "null") {
    value = base::NullBool();
  } else if (text == "true") {
    value = base::NullBool::of(true);
  } else if (text == "false") {
    value = base::NullBool::of(false);
  } else {
    return base::fail(invalid_input(text));
  }
  return {};
}

base::Status from_text(base::NullInt& value, std::string_view text) {
  if (text.empty() || text == "null") {
    value = base::NullInt();
    return {};
  }
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Both checks are needed. An overflowing number sets the error code, while "12x" parses as 12
  // without an error but stops at the x, before the end of the text. "-5" is accepted; "+5" and "
  // 5" are not, since from_chars skips neither a plus sign nor blanks.
  if (error != std::errc() || end != text.data() + text.size()) return base::fail(invalid_input(text));
  value = base::NullInt::of(number);
  return {};
}

// Unlike the boolean and integer readers, this has no special case for empty text or "null"; both
// go to the duration parser.
base::Status from_text(base::NullDuration& value, std::string_view text) {
  auto duration = base::parse_duration(text);
  if (!duration) return base::fail(duration.error());
  value = base::NullDuration::of(*duration);
  return {};
}

// Every text is a specified value, including the empty one and the word "null".
base::Status from_text(base::NullString& value, std::string_view text) {
  value = base::NullString::of(std::string(text));
  return {};
}

base::Status from_text(std::optional<std::vector<scenarios::Stage>>& value, std::string_view text) {
  std::vector<scenarios::Stage> stages;
  for (const auto& item : net::split_option_list(text)) {
    auto stage = scenarios::parse_stage(item);
    if (!stage) return base::fail(stage.error());
    stages.push_back(*stage);
  }
  // The field becomes present even if the text yields no items, so an empty list is still a
  // specified one.
  value = std::move(stages);
  return {};
}

base::Status from_text(net::DnsConfig& value, std::string_view text) {
  auto read = net::DnsConfig::from_text(text);
  if (!read) return base::fail(read.error());
  value = *read;
  return {};
}

// A successful text read leaves the field present, so the text parser returns a plain value where
// the JSON parser returns an optional.
base::Status from_text(std::optional<net::TlsCipherSuites>& value, std::string_view text) {
  return take_present(value, net::TlsCipherSuites::from_text(text));
}
base::Status from_text(std::optional<std::vector<net::TlsAuth>>& value, std::string_view text) {
  return take_present(value, net::tls_auth_from_text(text));
}

// Thresholds in the environment are the JSON object the script would export.
base::Status from_text(std::optional<std::map<std::string, nlohmann::json>>& value, std::string_view text) {
  auto json = base::parse_json(text);
  if (!json) return base::fail(json.error());
  return from_json(value, *json);
}

base::Status from_text(std::optional<std::vector<net::IpNet>>& value, std::string_view text) {
  return take_present(value, net::blacklist_from_text(text));
}
base::Status from_text(std::optional<net::HostnameTrie>& value, std::string_view text) {
  return take_present(value, net::HostnameTrie::from_text(text));
}
base::Status from_text(std::optional<net::Hosts>& value, std::string_view text) {
  return take_present(value, net::Hosts::from_text(text));
}

base::Status from_text(std::optional<std::vector<std::string>>& value, std::string_view text) {
  // Splitting reports no error here, so this reader always succeeds and the field becomes present.
  value = net::split_option_list(text);
  return {};
}

base::Status from_text(std::optional<metrics::SystemTagSet>& value, std::string_view text) {
  metrics::SystemTagSet tags;
  // Adds to a new set, so the names in the text are the whole result and the earlier set does not
  // show through.
  tags.add_from_text(text);
  value = tags;
  return {};
}

base::Status from_text(std::map<std::string, std::string>& value, std::string_view text) {
  value.clear();
  for (const auto& item : net::split_option_list(text)) {
    auto colon = item.find(':');
    if (colon == std::string::npos) return base::fail(invalid_input(item));
    // Only the first colon separates, so "a:b:c" gives key "a" with value "b:c". An item without a
    // colon is refused, and when a key is repeated the later item wins.
    value[item.substr(0, colon)] = item.substr(colon + 1);
  }
  return {};
}

base::Status from_text(std::optional<net::IpPool>& value, std::string_view text) {
  return take_present(value, net::IpPool::parse(text));
}

// Uses the same parser as the environment's stage list, so a single stage is accepted or refused
// by the same rules in both places.
base::Result<scenarios::Stage> stage_from_text(std::string_view text) { return scenarios::parse_stage(text); }

}  // namespace vexa::config::option_values

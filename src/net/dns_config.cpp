/*
 * Moves the three DNS settings between flag text, JSON and enums, and merges layers of them.
 * from_text and from_json fill a DnsConfig in which each part carries both a value and whether it
 * was specified; apply lets the specified parts of a higher layer win, and with_defaults refills
 * the rest. One name table per enum serves both reading and printing, so the two directions agree.
 * The ttl travels as raw text that the readers don't interpret, so validate or parse_dns_ttl has
 * to run before its value is relied on.
 */
#include "net/dns_config.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/json.h"
#include "base/message_format.h"
#include "net/option_text.h"

namespace vexa::net {
namespace {

// Each enumerator needs a row here: without one its name prints as an empty text and can't be read
// back. The same holds for the policy table.
constexpr std::array<std::pair<DnsSelect, std::string_view>, 3> k_select_names{{
    {DnsSelect::first, "first"},
    {DnsSelect::round_robin, "roundRobin"},
    {DnsSelect::random, "random"},
}};

// Names are compared exactly, case included, so "preferipv4" is refused.
constexpr std::array<std::pair<DnsPolicy, std::string_view>, 5> k_policy_names{{
    {DnsPolicy::prefer_ipv4, "preferIPv4"},
    {DnsPolicy::prefer_ipv6, "preferIPv6"},
    {DnsPolicy::only_ipv4, "onlyIPv4"},
    {DnsPolicy::only_ipv6, "onlyIPv6"},
    {DnsPolicy::any, "any"},
}};

// Built from the same constants and in the same format as to_text, so an untouched DnsConfig
// prints exactly this text.
std::string default_text() {
  return base::format_message("ttl=%s,select=%s,policy=%s", k_default_dns_ttl, dns_select_name(k_default_dns_select),
                              dns_policy_name(k_default_dns_policy));
}

// A name part of the JSON form: null is unspecified, a text must be a known name.
template <typename Value, typename FromName>
base::Result<base::Nullable<Value>> name_part_from_json(const nlohmann::json& value, std::string_view type_name,
                                                        Value default_value, FromName from_name) {
  // The unset part still carries the default, so that printing it gives a real name rather than an
  // empty one.
  if (value.is_null()) return base::Nullable<Value>::unset(default_value);
  if (!value.is_string()) {
    return base::fail(base::format_message("%s should be a string, got %s", type_name, base::dump_json(value)));
  }
  auto parsed = from_name(value.template get<std::string>());
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return base::Nullable<Value>::of(*parsed);
}

}  // namespace

std::string_view dns_select_name(DnsSelect select) {
  for (const auto& [value, name] : k_select_names) {
    if (value == select) return name;
  }
  // Reached only by a value with no row in the table, such as one cast from an integer.
  return "";
}

base::Result<DnsSelect> dns_select_from_name(std::string_view name) {
  for (const auto& [value, known] : k_select_names) {
    if (known == name) return value;
  }
  return base::fail(base::format_message("%s does not belong to DNSSelect values", name));
}

std::string_view dns_policy_name(DnsPolicy policy) {
  for (const auto& [value, name] : k_policy_names) {
    if (value == policy) return name;
  }
  return "";
}

base::Result<DnsPolicy> dns_policy_from_name(std::string_view name) {
  for (const auto& [value, known] : k_policy_names) {
    if (known == name) return value;
  }
  return base::fail(base::format_message("%s does not belong to DNSPolicy values", name));
}

base::Result<base::Duration> parse_dns_ttl(std::string_view ttl) {
  // These three spellings are settled before the duration parser sees the text; the empty text has
  // to give the same lifetime as k_default_dns_ttl.
  if (ttl.empty()) return base::Duration(std::chrono::minutes(5));
  if (ttl == "inf") return k_dns_ttl_forever;
  if (ttl == "0") return base::Duration::zero();
  const auto duration = base::parse_duration(ttl);
  // Zero passes this test, so a zero duration means no cache just as "0" does.
  if (!duration || duration->count() < 0) return base::fail(base::format_message("invalid DNS TTL: %s", ttl));
  return *duration;
}

// Starts with every part unspecified and marks only the keys it meets. A repeated key overwrites
// the earlier one: "ttl=1m,ttl=2m" leaves 2m.
base::Result<DnsConfig> DnsConfig::from_text(std::string_view text) {
  DnsConfig config;
  // The comparison is literal. The same three pairs in another order go through the loop below and
  // end up specified, so they would then override lower layers.
  if (text == default_text()) return config;
  for (const auto& pair : split_option_list(text)) {
    // Splits at the first equals sign, so any later one belongs to the value.
    const auto equals = pair.find('=');
    if (equals == std::string::npos) return base::fail(base::format_message("no value for key %s", pair));
    const auto key = trim_blanks(std::string_view(pair).substr(0, equals));
    const auto value = trim_blanks(std::string_view(pair).substr(equals + 1));
    if (key == "ttl") {
      // Stored without a check: "ttl=abc" succeeds here and fails in validate.
      config.ttl = base::NullString::of(std::string(value));
    } else if (key == "select") {
      auto select = dns_select_from_name(value);
      if (!select) return std::unexpected(std::move(select.error()));
      config.select = base::Nullable<DnsSelect>::of(*select);
    } else if (key == "policy") {
      auto policy = dns_policy_from_name(value);
      if (!policy) return std::unexpected(std::move(policy.error()));
      config.policy = base::Nullable<DnsPolicy>::of(*policy);
    } else {
      return base::fail(base::format_message("unknown DNS configuration field: %s", key));
    }
  }
  return config;
}

// Keys other than the three are ignored here, whereas from_text refuses them.
base::Result<DnsConfig> DnsConfig::from_json(const nlohmann::json& value) {
  DnsConfig config;
  if (value.is_null()) return config;
  if (!value.is_object()) return base::fail(not_a_valid_value(value, "DNS configuration"));
  // A missing ttl and a null one both leave the part unspecified. A JSON number is an error,
  // although a bare number inside a text is read as milliseconds.
  if (const auto ttl = value.find("ttl"); ttl != value.end() && !ttl->is_null()) {
    if (!ttl->is_string()) return base::fail(base::format_message("invalid DNS TTL: %s", base::dump_json(*ttl)));
    config.ttl = base::NullString::of(ttl->get<std::string>());
  }
  if (const auto select = value.find("select"); select != value.end()) {
    auto part = name_part_from_json(*select, "DNSSelect", k_default_dns_select, dns_select_from_name);
    if (!part) return std::unexpected(std::move(part.error()));
    config.select = *part;
  }
  if (const auto policy = value.find("policy"); policy != value.end()) {
    auto part = name_part_from_json(*policy, "DNSPolicy", k_default_dns_policy, dns_policy_from_name);
    if (!part) return std::unexpected(std::move(part.error()));
    config.policy = *part;
  }
  return config;
}

// Whether a part was specified is lost in this form: a config explicitly set to the default values
// prints the default text, which from_text reads back as unspecified.
std::string DnsConfig::to_text() const {
  return base::format_message("ttl=%s,select=%s,policy=%s", ttl.value(), dns_select_name(select.value()),
                              dns_policy_name(policy.value()));
}

// Apply layers from the lowest to the highest, since the last specified value stays. Returning the
// object lets the calls be chained.
DnsConfig& DnsConfig::apply(const DnsConfig& higher) {
  ttl.override_with(higher.ttl);
  select.override_with(higher.select);
  policy.override_with(higher.policy);
  return *this;
}

// Works on a copy. An unset part is rewritten too, because it may carry some value other than the
// default.
DnsConfig DnsConfig::with_defaults() const {
  DnsConfig filled = *this;
  if (!filled.ttl.valid()) filled.ttl = base::NullString::unset(std::string(k_default_dns_ttl));
  if (!filled.select.valid()) filled.select = base::Nullable<DnsSelect>::unset(k_default_dns_select);
  if (!filled.policy.valid()) filled.policy = base::Nullable<DnsPolicy>::unset(k_default_dns_policy);
  return filled;
}

// Only the ttl can still be wrong at this point: select and policy were turned into enums, or
// refused, when they were read.
base::Status DnsConfig::validate() const {
  auto duration = parse_dns_ttl(ttl.value());
  if (!duration) return std::unexpected(std::move(duration.error()));
  return {};
}

base::OrderedJson to_ordered_json(const DnsConfig& config) {
  base::OrderedJson json = base::OrderedJson::object();
  json["ttl"] = config.ttl;
  // Written by name because the enum's number would not be accepted by from_json; null reads back
  // as unspecified.
  json["select"] =
      config.select.valid() ? base::OrderedJson(dns_select_name(config.select.value())) : base::OrderedJson();
  json["policy"] =
      config.policy.valid() ? base::OrderedJson(dns_policy_name(config.policy.value())) : base::OrderedJson();
  return json;
}

}  // namespace vexa::net

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"
#include "base/json.h"
#include "base/nullable.h"

namespace vexa::net {

// Which of the resolved addresses a lookup returns.
enum class DnsSelect : std::uint8_t { first = 1, round_robin = 2, random = 3 };
// Which address families a lookup keeps.
enum class DnsPolicy : std::uint8_t { prefer_ipv4 = 1, prefer_ipv6 = 2, only_ipv4 = 3, only_ipv6 = 4, any = 5 };

// "first", "roundRobin", "random".
std::string_view dns_select_name(DnsSelect select);
// Fails with "%s does not belong to DNSSelect values".
base::Result<DnsSelect> dns_select_from_name(std::string_view name);
// "preferIPv4", "preferIPv6", "onlyIPv4", "onlyIPv6", "any".
std::string_view dns_policy_name(DnsPolicy policy);
// Fails with "%s does not belong to DNSPolicy values".
base::Result<DnsPolicy> dns_policy_from_name(std::string_view name);

// The cache lifetime of "inf": a year stands for forever.
inline constexpr base::Duration k_dns_ttl_forever = std::chrono::hours(24 * 365);
inline constexpr std::string_view k_default_dns_ttl = "5m";
inline constexpr DnsSelect k_default_dns_select = DnsSelect::random;
inline constexpr DnsPolicy k_default_dns_policy = DnsPolicy::prefer_ipv4;

// Reads a ttl text into a cache lifetime, 0 meaning no cache: "" is 5 minutes, "0" no cache, "inf"
// a year, anything else duration text (a bare number is milliseconds). Fails with
// "invalid DNS TTL: %s" for a negative or unreadable text.
base::Result<base::Duration> parse_dns_ttl(std::string_view ttl);

// The "dns" option: three parts that layers specify and override independently. Unspecified parts
// carry the defaults (5m, random, preferIPv4).
struct DnsConfig {
  base::NullString ttl = base::NullString::unset(std::string(k_default_dns_ttl));
  base::Nullable<DnsSelect> select = base::Nullable<DnsSelect>::unset(k_default_dns_select);
  base::Nullable<DnsPolicy> policy = base::Nullable<DnsPolicy>::unset(k_default_dns_policy);

  // Reads "ttl=%s,select=%s,policy=%s" pairs in any order; a missing key stays unspecified. The
  // text of the defaults themselves reads as the defaults, unspecified, because it is the flag's
  // default text. Fails with "no value for key %s", "unknown DNS configuration field: %s" or the
  // name errors of select and policy.
  static base::Result<DnsConfig> from_text(std::string_view text);
  // Reads {"ttl": text, "select": name, "policy": name}, each part optional and nullable; null is
  // all unspecified.
  static base::Result<DnsConfig> from_json(const nlohmann::json& value);

  // "ttl=5m,select=random,policy=preferIPv4", from the carried values whether specified or not.
  std::string to_text() const;

  // Merges a higher layer: each of its specified parts overrides this one's.
  DnsConfig& apply(const DnsConfig& higher);
  // Unspecified parts set to the defaults, still unspecified.
  DnsConfig with_defaults() const;
  // Fails with the ttl's error when the ttl cannot be read.
  base::Status validate() const;

  bool operator==(const DnsConfig&) const = default;
};

// JSON form: {"ttl": ..., "select": ..., "policy": ...}, an unspecified part as null.
base::OrderedJson to_ordered_json(const DnsConfig& config);
// Lets nlohmann::json and base::OrderedJson documents take the value directly.
template <typename Json>
void to_json(Json& json, const DnsConfig& config) {
  json = Json(to_ordered_json(config));
}

}  // namespace vexa::net

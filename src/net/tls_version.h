#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace vexa::net {

// TLS protocol versions by their wire numbers, which are also OpenSSL's *_VERSION constants
// (TLS1_2_VERSION is 0x0303); 0 lets the TLS library choose, as SSL_CTX_set_min_proto_version does.
enum class TlsVersion : std::uint16_t {
  library_default = 0,
  tls1_0 = 0x0301,
  tls1_1 = 0x0302,
  tls1_2 = 0x0303,
  tls1_3 = 0x0304,
};

// "tls1.0" .. "tls1.3"; the library default is "".
std::string_view tls_version_name(TlsVersion version);
// "" is the library default; fails with "unknown TLS version '%s'".
base::Result<TlsVersion> tls_version_from_name(std::string_view name);

// The "tlsVersion" option: the range of versions offered.
struct TlsVersions {
  TlsVersion min = TlsVersion::library_default;
  TlsVersion max = TlsVersion::library_default;

  // A single name ("tls1.2", minimum = maximum) or the object {"min": name, "max": name}, either
  // member missing or null meaning the library default. null is absent.
  static base::Result<std::optional<TlsVersions>> from_json(const nlohmann::json& value);
  // A single name, as in the JSON form.
  static base::Result<TlsVersions> from_text(std::string_view name);

  bool operator==(const TlsVersions&) const = default;
};

// JSON form: {"min": name, "max": name}, names as tls_version_name gives them.
base::OrderedJson to_ordered_json(const TlsVersions& versions);
// Lets nlohmann::json and base::OrderedJson documents take the value directly.
template <typename Json>
void to_json(Json& json, const TlsVersions& versions) {
  json = Json(to_ordered_json(versions));
}

}  // namespace vexa::net

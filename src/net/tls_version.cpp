/*
 * Converts a TLS version range between its option forms and a minimum and maximum pair. A single
 * name sets both ends, while a JSON object sets each end on its own; both rely on one name table,
 * which also serves the way back to JSON.
 */
#include "net/tls_version.h"

#include <array>
#include <utility>

#include "base/message_format.h"

namespace vexa::net {
namespace {

// Used in both directions, so names and values must each stay unique: the searches stop at the
// first match. The empty name is a real row, which is why "" parses successfully.
constexpr std::array<std::pair<TlsVersion, std::string_view>, 5> k_version_names{{
    {TlsVersion::library_default, ""},
    {TlsVersion::tls1_0, "tls1.0"},
    {TlsVersion::tls1_1, "tls1.1"},
    {TlsVersion::tls1_2, "tls1.2"},
    {TlsVersion::tls1_3, "tls1.3"},
}};

// Reads one end of the range. Null means the library default here, unlike a null for the whole
// option, which means the option is absent.
base::Result<TlsVersion> version_from_json(const nlohmann::json& value) {
  if (value.is_null()) return TlsVersion::library_default;
  if (!value.is_string()) return base::fail(base::format_message("unknown TLS version '%s'", base::dump_json(value)));
  return tls_version_from_name(value.get<std::string>());
}

}  // namespace

std::string_view tls_version_name(TlsVersion version) {
  for (const auto& [value, name] : k_version_names) {
    if (value == version) return name;
  }
  // A value outside the table gives the same empty text as the library default.
  return "";
}

base::Result<TlsVersion> tls_version_from_name(std::string_view name) {
  for (const auto& [value, known] : k_version_names) {
    if (known == name) return value;
  }
  return base::fail(base::format_message("unknown TLS version '%s'", name));
}

base::Result<std::optional<TlsVersions>> TlsVersions::from_json(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<TlsVersions>();
  if (value.is_object()) {
    // Both ends start at the library default, so a member that is not there can simply be skipped:
    // {"min": "tls1.2"} gives a minimum of tls1_2 and leaves the maximum to the library.
    TlsVersions versions;
    for (auto [key, field] : {std::pair{"min", &versions.min}, std::pair{"max", &versions.max}}) {
      const auto member = value.find(key);
      if (member == value.end()) continue;
      auto version = version_from_json(*member);
      if (!version) return std::unexpected(std::move(version.error()));
      *field = *version;
    }
    return std::optional<TlsVersions>(versions);
  }
  // Null and objects are already handled, so only a string can succeed here; a number or an array
  // fails with its JSON text in the message.
  auto version = version_from_json(value);
  if (!version) return std::unexpected(std::move(version.error()));
  return std::optional<TlsVersions>(TlsVersions{*version, *version});
}

base::Result<TlsVersions> TlsVersions::from_text(std::string_view name) {
  auto version = tls_version_from_name(name);
  if (!version) return std::unexpected(std::move(version.error()));
  return TlsVersions{*version, *version};
}

base::OrderedJson to_ordered_json(const TlsVersions& versions) {
  return base::OrderedJson{{"min", tls_version_name(versions.min)}, {"max", tls_version_name(versions.max)}};
}

}  // namespace vexa::net

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace vexa::net {

// A cipher suite the "tlsCipherSuites" option can name.
struct CipherSuite {
  // The IANA identifier.
  std::uint16_t id;
  // The name users write and responses report ("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256").
  std::string_view name;
  // OpenSSL's name: for TLS 1.2 and older suites as SSL_CTX_set_cipher_list takes it, for TLS 1.3
  // suites (which OpenSSL configures apart, with SSL_CTX_set_ciphersuites) the IANA name.
  std::string_view openssl_name;
  bool tls13_only;
};

// Every suite the option accepts, in the order the option documents them.
std::span<const CipherSuite> known_cipher_suites();
// Fails with "unknown cipher suite '%s'".
base::Result<const CipherSuite*> cipher_suite_from_name(std::string_view name);
// Fails with "unknown cipher suite id '%d'".
base::Result<const CipherSuite*> cipher_suite_from_id(std::uint16_t id);

// The "tlsCipherSuites" option: IANA identifiers in the user's order of preference.
struct TlsCipherSuites {
  std::vector<std::uint16_t> ids;

  // A list of names; null is absent. Fails with "unknown cipher suite '%s'".
  static base::Result<std::optional<TlsCipherSuites>> from_json(const nlohmann::json& value);
  // Environment form: comma-separated names.
  static base::Result<TlsCipherSuites> from_text(std::string_view text);

  // The list of names; fails with "unknown cipher suite id '%d'" for an identifier outside the table.
  base::Result<base::OrderedJson> to_json() const;

  bool operator==(const TlsCipherSuites&) const = default;
};

}  // namespace vexa::net

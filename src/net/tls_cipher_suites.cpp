/*
 * Translates cipher suites between the names users write and their numeric identifiers, using one
 * fixed table for both directions. The readers for JSON and for plain text look up each name and
 * keep only its identifier; writing looks each identifier up again to recover the name. Any lookup
 * that fails ends the whole conversion with that error, so no partial list is returned.
 */
#include "net/tls_cipher_suites.h"

#include <array>

#include "base/message_format.h"
#include "net/option_text.h"

namespace vexa::net {
namespace {

// RC4 and 3DES suites are still accepted by name; OpenSSL 3 builds without them simply never offer them.
constexpr std::array<CipherSuite, 25> k_cipher_suites{{
    {0x0005, "TLS_RSA_WITH_RC4_128_SHA", "RC4-SHA", false},
    {0x000a, "TLS_RSA_WITH_3DES_EDE_CBC_SHA", "DES-CBC3-SHA", false},
    {0x002f, "TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA", false},
    {0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA", false},
    {0x003c, "TLS_RSA_WITH_AES_128_CBC_SHA256", "AES128-SHA256", false},
    {0x009c, "TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256", false},
    {0x009d, "TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384", false},
    {0xc007, "TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", "ECDHE-ECDSA-RC4-SHA", false},
    {0xc009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA", false},
    {0xc00a, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA", false},
    {0xc011, "TLS_ECDHE_RSA_WITH_RC4_128_SHA", "ECDHE-RSA-RC4-SHA", false},
    {0xc012, "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", "ECDHE-RSA-DES-CBC3-SHA", false},
    {0xc013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA", false},
    {0xc014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA", false},
    {0xc02f, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256", false},
    {0xc02b, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256", false},
    {0xc030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384", false},
    {0xc02c, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384", false},
    {0xc023, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256", false},
    {0xcca8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA-CHACHA20-POLY1305", false},
    {0xcca9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305", false},
    {0xc027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256", false},
    {0x1301, "TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256", true},
    {0x1302, "TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384", true},
    {0x1303, "TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256", true},
}};

}  // namespace

// The span views a table with static storage, so it stays valid for the whole run and the caller
// owns nothing.
std::span<const CipherSuite> known_cipher_suites() { return k_cipher_suites; }

// Compares names exactly, case included, against the user-facing name and not OpenSSL's. The
// returned pointer refers into the static table: it is not null on success, needs no release and
// does not depend on the lifetime of the argument.
base::Result<const CipherSuite*> cipher_suite_from_name(std::string_view name) {
  for (const auto& suite : k_cipher_suites) {
    if (suite.name == name) return &suite;
  }
  return base::fail(base::format_message("unknown cipher suite '%s'", name));
}

// The message gives the identifier as a decimal number: 0x1305, which is not in the table, is
// reported as '4869'.
base::Result<const CipherSuite*> cipher_suite_from_id(std::uint16_t id) {
  for (const auto& suite : k_cipher_suites) {
    if (suite.id == id) return &suite;
  }
  return base::fail(base::format_message("unknown cipher suite id '%d'", id));
}

base::Result<std::optional<TlsCipherSuites>> TlsCipherSuites::from_json(const nlohmann::json& value) {
  // Null yields an empty optional, whereas an empty array yields a present value with no
  // identifiers.
  if (value.is_null()) return std::optional<TlsCipherSuites>();
  if (!value.is_array()) return base::fail(not_a_valid_value(value, "tlsCipherSuites"));
  TlsCipherSuites suites;
  for (const auto& item : value) {
    // An item that is not a string is looked up by its JSON text, which matches no suite, so the
    // number 5 fails with "unknown cipher suite '5'". The temporary string outlives the call, and
    // the result points into the table rather than at that string.
    auto suite = cipher_suite_from_name(item.is_string() ? item.get<std::string>() : base::dump_json(item));
    if (!suite) return std::unexpected(std::move(suite.error()));
    // Identifiers are appended as they come, which keeps the user's order of preference; a suite
    // named twice is stored twice.
    suites.ids.push_back((*suite)->id);
  }
  return std::optional<TlsCipherSuites>(std::move(suites));
}

base::Result<TlsCipherSuites> TlsCipherSuites::from_text(std::string_view text) {
  TlsCipherSuites suites;
  // Names go through the same lookup as the JSON form, so both forms accept the same spellings and
  // fail with the same message.
  for (const auto& name : split_option_list(text)) {
    auto suite = cipher_suite_from_name(name);
    if (!suite) return std::unexpected(std::move(suite.error()));
    suites.ids.push_back((*suite)->id);
  }
  return suites;
}

// Can fail because the identifiers are a public field and may have been filled without a table
// lookup. For a value read by the functions above each identifier is in the table, so 0xc02f turns
// back into "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256".
base::Result<base::OrderedJson> TlsCipherSuites::to_json() const {
  // Starts as an explicit array so that an empty list is written as [] and not as null.
  base::OrderedJson names = base::OrderedJson::array();
  for (const auto id : ids) {
    auto suite = cipher_suite_from_id(id);
    if (!suite) return std::unexpected(std::move(suite.error()));
    names.push_back((*suite)->name);
  }
  return names;
}

}  // namespace vexa::net

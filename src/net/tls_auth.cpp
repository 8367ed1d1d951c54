/*
 * Reads TLS client certificate settings out of JSON and writes them back. Text from the
 * environment is parsed to a JSON document first and then takes the same path as a JSON option, so
 * both forms share one set of checks. Each entry is filled field by field and then validated
 * before it joins the list, and the first failure ends the whole read with no partial list.
 */
#include "net/tls_auth.h"

#include <algorithm>

#include "net/option_text.h"
#include "net/pem.h"

namespace vexa::net {
namespace {

// A missing or null member gives an empty string, so absence is no error here; another non-string
// type fails with the member's name in the message.
base::Result<std::string> text_member(const nlohmann::json& entry, const char* name) {
  const auto member = entry.find(name);
  if (member == entry.end() || member->is_null()) return std::string();
  if (!member->is_string()) return base::fail(not_a_valid_value(*member, std::string("tlsAuth ") + name));
  return member->get<std::string>();
}

base::Result<TlsAuth> entry_from_json(const nlohmann::json& entry) {
  if (!entry.is_object()) return base::fail(not_a_valid_value(entry, "tlsAuth"));
  TlsAuth auth;
  if (const auto domains = entry.find("domains"); domains != entry.end() && !domains->is_null()) {
    auto names = string_list_from_json(*domains, "tlsAuth domains");
    if (!names) return std::unexpected(std::move(names.error()));
    auth.domains = std::move(*names);
  }
  // Pairs each JSON name with the field it fills, so the three texts share one read and one error
  // path. An entry without a password keeps an empty one.
  for (auto [name, field] :
       {std::pair{"cert", &auth.cert}, std::pair{"key", &auth.key}, std::pair{"password", &auth.password}}) {
    auto text = text_member(entry, name);
    if (!text) return std::unexpected(std::move(text.error()));
    *field = std::move(*text);
  }
  if (auto valid = auth.validate(); !valid) return std::unexpected(std::move(valid.error()));
  return auth;
}

}  // namespace

base::Status TlsAuth::validate() const {
  // The key is checked before the certificate, so when both are bad the key's error is the one
  // reported.
  const auto key_blocks = decode_pem_blocks(key);
  if (key_blocks.empty()) return base::fail("failed to decode PEM key");
  if (key_blocks.front().type == "ENCRYPTED PRIVATE KEY") {
    return base::fail("encrypted pkcs8 formatted key is not supported");
  }
  const auto cert_blocks = decode_pem_blocks(cert);
  // The certificate block may stand anywhere in the text; blocks of other types beside it are
  // ignored.
  const bool has_certificate = std::any_of(cert_blocks.begin(), cert_blocks.end(),
                                           [](const PemBlock& block) { return block.type == "CERTIFICATE"; });
  if (!has_certificate) return base::fail("failed to decode PEM certificate");
  return {};
}

base::Result<std::optional<std::vector<TlsAuth>>> tls_auth_from_json(const nlohmann::json& value) {
  // Null gives an empty optional, while [] gives an optional holding an empty list, so callers can
  // tell "not set" from "set to none".
  if (value.is_null()) return std::optional<std::vector<TlsAuth>>();
  if (!value.is_array()) return base::fail(not_a_valid_value(value, "tlsAuth"));
  std::vector<TlsAuth> entries;
  for (const auto& entry : value) {
    auto auth = entry_from_json(entry);
    if (!auth) return std::unexpected(std::move(auth.error()));
    entries.push_back(std::move(*auth));
  }
  return std::optional<std::vector<TlsAuth>>(std::move(entries));
}

base::Result<std::vector<TlsAuth>> tls_auth_from_text(std::string_view text) {
  // Blank text means no entries; without this test it would reach the JSON parser, which has no
  // document to read in it.
  if (trim_blanks(text).empty()) return std::vector<TlsAuth>();
  auto document = base::parse_json(text);
  if (!document) return std::unexpected(std::move(document.error()));
  auto entries = tls_auth_from_json(*document);
  if (!entries) return std::unexpected(std::move(entries.error()));
  // The text form has no "absent" result, so the JSON text null becomes an empty list here.
  return entries->value_or(std::vector<TlsAuth>());
}

base::OrderedJson to_ordered_json(const TlsAuth& auth) {
  base::OrderedJson json{{"domains", auth.domains}, {"cert", auth.cert}, {"key", auth.key}};
  if (!auth.password.empty()) json["password"] = auth.password;
  return json;
}

}  // namespace vexa::net

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace vexa::net {

// One "tlsAuth" entry: a client certificate and its key, offered to the listed domains.
struct TlsAuth {
  std::vector<std::string> domains;
  // PEM texts.
  std::string cert;
  std::string key;
  // For an encrypted key; empty when the key is not encrypted.
  std::string password;

  // Checks what can be checked without a TLS library: the key is a PEM block ("failed to decode
  // PEM key") and not an encrypted PKCS #8 one ("encrypted pkcs8 formatted key is not supported"),
  // and the certificate text holds a certificate block ("failed to decode PEM certificate").
  // TODO: parse the certificate and key with OpenSSL (decrypting the key with the password) once
  // vexa_net links it, so that a bad pair fails when the option is read rather than at VU creation.
  base::Status validate() const;

  bool operator==(const TlsAuth&) const = default;
};

// The JSON form: a list of {"domains": [...], "cert": pem, "key": pem, "password": text}, each
// entry validated; null is absent.
base::Result<std::optional<std::vector<TlsAuth>>> tls_auth_from_json(const nlohmann::json& value);
// The environment form: the JSON list as text, since PEM texts hold the separators of any simpler form.
base::Result<std::vector<TlsAuth>> tls_auth_from_text(std::string_view text);

// JSON form of one entry; "password" only when there is one. The key and password are written as
// they are because archives must carry them to run the test elsewhere: never log this form.
base::OrderedJson to_ordered_json(const TlsAuth& auth);
// Lets nlohmann::json and base::OrderedJson documents take the value directly.
template <typename Json>
void to_json(Json& json, const TlsAuth& auth) {
  json = Json(to_ordered_json(auth));
}

}  // namespace vexa::net

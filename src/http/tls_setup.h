#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/http_response.h"
#include "net/tls_auth.h"

namespace vexa::http {

class TlsKeyLog;

// Parses the "tlsAuth" entries as every VU's transport will, so that a certificate or key that
// cannot be used (a wrong key password among them) fails once before the test starts. The error
// names the entry, counted from 1, and never shows the key or the password.
base::Status check_client_certificates(const std::vector<net::TlsAuth>& entries);

namespace detail {

// The text of OpenSSL's oldest queued error, "unknown error" when none; clears the queue.
std::string openssl_error_text();

// A "tlsAuth" entry parsed once: the certificate and key OpenSSL uses.
struct ClientCertificate {
  std::vector<std::string> domains;
  std::shared_ptr<X509> certificate;
  std::shared_ptr<EVP_PKEY> key;
};

// Parses every entry, decrypting keys with their password. Fails with "failed to parse TLS client
// certificate: ..." or "failed to parse TLS client key: ..." (the key text itself is never shown).
base::Result<std::vector<ClientCertificate>> load_client_certificates(const std::vector<net::TlsAuth>& entries);

// What a new connection's TLS context gets beyond curl's own settings.
struct TlsContextSetup {
  const std::vector<ClientCertificate>* client_certificates = nullptr;
  TlsKeyLog* key_log = nullptr;
  // The host the connection is for, to pick a client certificate by its domains.
  std::string host;
};

// Adds the key log, the client certificate for the host and the request for a stapled OCSP
// response; allows renegotiation. Called from curl's CURLOPT_SSL_CTX_FUNCTION.
void configure_tls_context(SSL_CTX* context, const TlsContextSetup& setup);

// The negotiated version and cipher suite names and the stapled OCSP response of a connection.
struct TlsDetails {
  std::string version;
  std::string cipher_suite;
  OcspInfo ocsp;
};
TlsDetails read_tls_details(const SSL* connection);

}  // namespace detail
}  // namespace vexa::http

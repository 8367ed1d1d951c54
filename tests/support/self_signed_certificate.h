#pragma once

#include <string>

namespace vexa::test_support {

// A certificate and its private key, both PEM.
struct CertificatePair {
  std::string certificate_pem;
  std::string private_key_pem;
};

// A fresh self-signed P-256 certificate valid for a day, for the IP 127.0.0.1 and the name
// localhost. It is its own authority, so a client that trusts it verifies the server fully.
// Throws std::runtime_error when OpenSSL fails: a broken test environment, not a test outcome.
CertificatePair make_self_signed_certificate();

// A fresh P-256 certificate authority (no extended key usage, so it may sign client certificates).
CertificatePair make_certificate_authority();

// A client certificate ("clientAuth") for the common name, signed by the authority.
CertificatePair make_client_certificate(const CertificatePair& authority, const std::string& common_name);

// The key in the traditional PEM form encrypted with AES-256-CBC under the password
// ("Proc-Type: 4,ENCRYPTED"), the form a "tlsAuth" password decrypts.
std::string encrypt_private_key(const std::string& private_key_pem, const std::string& password);

}  // namespace vexa::test_support

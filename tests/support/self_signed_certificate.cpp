/*
 * Builds throwaway X.509 certificates in memory with OpenSSL and returns them as PEM text with
 * their private keys. The three makers generate a P-256 key, fill a bare certificate through
 * new_certificate, set the issuer, add extensions and sign last, after which to_pem turns the
 * result into strings. A client certificate starts from an authority pair made earlier, which is
 * parsed back from its PEM. A failed check throws through require.
 */
#include "support/self_signed_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace vexa::test_support {
namespace {

// The free function is a template argument, so the deleter carries no state. unique_ptr does not
// call it for null, which lets the code wrap an OpenSSL result first and check it afterwards.
template <auto Free>
struct OpenSslDeleter {
  template <typename T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using CertificatePointer = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using BioPointer = std::unique_ptr<BIO, OpenSslDeleter<BIO_free>>;
using ExtensionPointer = std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION_free>>;

void require(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(std::string("self-signed certificate: ") + what);
}

// Serves the self-signed case: the context names the same certificate as issuer and subject. The
// public key must already be set when the value is "hash", because the subject key identifier is
// computed from it.
void add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  ExtensionPointer extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  require(extension != nullptr, "extension");
  // X509_add_ext stores a copy, so the smart pointer still owns and frees this extension; -1
  // appends it after those already there.
  require(X509_add_ext(certificate, extension.get(), -1) == 1, "add extension");
}

// BIO_get_mem_data points into the BIO's own buffer, which has no terminating zero, so the text is
// copied by length while the BIO is still alive.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

CertificatePointer new_certificate(EVP_PKEY* key, const char* common_name) {
  CertificatePointer certificate(X509_new());
  require(certificate != nullptr, "new certificate");
  // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions.
  require(X509_set_version(certificate.get(), 2) == 1, "version");
  // Random serials keep certificates from one issuer apart. Clearing the top bit, which turns 0xff
  // into 0x7f, leaves 127 random bits and lets the DER integer fit in 16 bytes without a leading
  // zero.
  unsigned char serial_bytes[16];
  require(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "serial");
  serial_bytes[0] &= 0x7f;  // a positive serial number
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  require(serial != nullptr && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate.get())) != nullptr,
          "serial");
  BN_free(serial);
  // Validity starts an hour in the past, so a peer whose clock is slightly behind still accepts
  // the certificate, and ends 86400 seconds from now.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
  require(X509_set_pubkey(certificate.get(), key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("vexa tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return certificate;
}

// Differs from add_extension in the context: the authority is the issuer and the new certificate
// the subject, so a value that refers to the issuer would be taken from the authority.
void add_extension_signed_by(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  ExtensionPointer extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  require(extension != nullptr, "extension");
  require(X509_add_ext(certificate, extension.get(), -1) == 1, "add extension");
}

CertificatePair to_pem(X509* certificate, EVP_PKEY* key) {
  CertificatePair pair;
  BioPointer certificate_bio(BIO_new(BIO_s_mem()));
  require(PEM_write_bio_X509(certificate_bio.get(), certificate) == 1, "certificate PEM");
  pair.certificate_pem = bio_text(certificate_bio.get());
  BioPointer key_bio(BIO_new(BIO_s_mem()));
  require(PEM_write_bio_PrivateKey(key_bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  pair.private_key_pem = bio_text(key_bio.get());
  return pair;
}

}  // namespace

CertificatePair make_certificate_authority() {
  KeyPointer key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  CertificatePointer certificate = new_certificate(key.get(), "vexa test authority");
  require(X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get())) == 1, "issuer");
  add_extension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(certificate.get(), NID_subject_key_identifier, "hash");
  // The signature covers the names, the key and the extensions, so it comes last; a later change
  // would invalidate it. X509_sign returns the signature's size, hence the test for more than 0.
  require(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signing");
  return to_pem(certificate.get(), key.get());
}

CertificatePair make_client_certificate(const CertificatePair& authority, const std::string& common_name) {
  BioPointer authority_bio(
      BIO_new_mem_buf(authority.certificate_pem.data(), static_cast<int>(authority.certificate_pem.size())));
  CertificatePointer authority_certificate(PEM_read_bio_X509(authority_bio.get(), nullptr, nullptr, nullptr));
  require(authority_certificate != nullptr, "authority certificate");
  BioPointer authority_key_bio(
      BIO_new_mem_buf(authority.private_key_pem.data(), static_cast<int>(authority.private_key_pem.size())));
  KeyPointer authority_key(PEM_read_bio_PrivateKey(authority_key_bio.get(), nullptr, nullptr, nullptr));
  require(authority_key != nullptr, "authority key");

  KeyPointer key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  CertificatePointer certificate = new_certificate(key.get(), common_name.c_str());
  require(X509_set_issuer_name(certificate.get(), X509_get_subject_name(authority_certificate.get())) == 1, "issuer");
  add_extension_signed_by(certificate.get(), authority_certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension_signed_by(certificate.get(), authority_certificate.get(), NID_key_usage, "critical,digitalSignature");
  add_extension_signed_by(certificate.get(), authority_certificate.get(), NID_ext_key_usage, "clientAuth");
  // Signs with the authority's key, while to_pem below returns the client's own. Both halves of
  // authority must belong together, or this signature would not verify against the authority
  // certificate.
  require(X509_sign(certificate.get(), authority_key.get(), EVP_sha256()) > 0, "signing");
  return to_pem(certificate.get(), key.get());
}

CertificatePair make_self_signed_certificate() {
  KeyPointer key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  CertificatePointer certificate = new_certificate(key.get(), "127.0.0.1");
  require(X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get())) == 1, "issuer");

  add_extension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(certificate.get(), NID_ext_key_usage, "serverAuth");
  add_extension(certificate.get(), NID_subject_key_identifier, "hash");
  // An address is matched against IP entries and a name against DNS entries, so each way of
  // connecting needs its own entry.
  add_extension(certificate.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  require(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signing");
  return to_pem(certificate.get(), key.get());
}

std::string encrypt_private_key(const std::string& private_key_pem, const std::string& password) {
  BioPointer input(BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())));
  // No password callback is passed, so the input should be an unencrypted key; for an encrypted
  // one OpenSSL's default callback would ask on the terminal.
  KeyPointer key(PEM_read_bio_PrivateKey(input.get(), nullptr, nullptr, nullptr));
  require(key != nullptr, "read key");
  BioPointer output(BIO_new(BIO_s_mem()));
  require(PEM_write_bio_PrivateKey_traditional(output.get(), key.get(), EVP_aes_256_cbc(),
                                               reinterpret_cast<const unsigned char*>(password.data()),
                                               static_cast<int>(password.size()), nullptr, nullptr) == 1,
          "encrypt key");
  return bio_text(output.get());
}

}  // namespace vexa::test_support

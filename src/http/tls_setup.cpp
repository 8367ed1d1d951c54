/*
 * Supplies the OpenSSL side of a connection: client certificates, the key log and the details read
 * back afterwards. load_client_certificates parses entries into shared OpenSSL objects, and
 * configure_tls_context puts the one that fits the host on a new context, together with the key
 * log and the OCSP request. During handshakes OpenSSL calls write_key_log_line, which finds the
 * log through the connection's context. Once the handshake is done, read_tls_details collects the
 * version, cipher suite and stapled response.
 */
#include "http/tls_setup.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "http/tls_key_log.h"
#include "net/tls_cipher_suites.h"
#include "net/tls_version.h"

namespace vexa::http {

base::Result<std::shared_ptr<TlsKeyLog>> TlsKeyLog::open(const std::string& path) {
  // O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the descriptor
  // out of programs the process starts. The mode 0600 applies only if this call creates the file.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (descriptor < 0) return base::fail("couldn't open the TLS key log file " + path + ": " + std::strerror(errno));
  std::FILE* file = fdopen(descriptor, "a");
  // No stream owns the descriptor until fdopen succeeds, so it has to be closed by hand here.
  if (file == nullptr) {
    ::close(descriptor);
    return base::fail("couldn't open the TLS key log file " + path);
  }
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<TlsKeyLog>(new TlsKeyLog(file));
}

TlsKeyLog::~TlsKeyLog() { std::fclose(m_file); }

// The lock keeps a line and its newline together when several connections log at once. Flushing
// after each line lets another program read the secrets while the run goes on.
void TlsKeyLog::write_line(std::string_view line) {
  std::lock_guard lock(m_mutex);
  std::fwrite(line.data(), 1, line.size(), m_file);
  std::fputc('\n', m_file);
  std::fflush(m_file);
}

namespace detail {

std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  // Errors left in the thread's queue could be reported as the cause of a later, unrelated
  // failure.
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof(buffer));
  return buffer;
}

namespace {

// Why a key did not load; a failed decryption says what about the password was wrong.
std::string key_error_text(bool without_password) {
  // Peeked before the loop empties the queue, so the oldest error is still known for the general
  // message.
  const unsigned long first = ERR_peek_error();
  bool bad_decrypt = false;
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
    if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_BAD_DECRYPT) bad_decrypt = true;
  }
  if (bad_decrypt) {
    return without_password ? "the key is encrypted and no password was given"
                            : "the password does not decrypt the key";
  }
  if (first == 0) return "unknown error";
  char buffer[256];
  ERR_error_string_n(first, buffer, sizeof(buffer));
  return buffer;
}

// Reserves one slot for the whole process on first use. configure_tls_context and
// write_key_log_line must use the same index to find the log.
int key_log_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The context stores a plain pointer, so the log must outlive the connections that write to it.
// The line comes without a newline; write_line adds it.
void write_key_log_line(const SSL* connection, const char* line) {
  auto* key_log = static_cast<TlsKeyLog*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(connection), key_log_index()));
  if (key_log != nullptr) key_log->write_line(line);
}

// Copies at most `size` bytes without a terminator; OpenSSL takes the length from the return
// value. Supplying a callback also keeps OpenSSL from its default one, which can prompt on the
// terminal.
int password_callback(char* buffer, int size, int, void* password) {
  const auto* text = static_cast<const std::string*>(password);
  const int length = std::min(size, static_cast<int>(text->size()));
  std::copy_n(text->data(), length, buffer);
  return length;
}

// Gives Unix seconds, with 0 for a time that is absent or cannot be parsed. timegm reads the
// fields as UTC, whatever the local time zone.
std::int64_t seconds_of(const ASN1_GENERALIZEDTIME* time) {
  if (time == nullptr) return 0;
  std::tm calendar{};
  if (ASN1_TIME_to_tm(time, &calendar) != 1) return 0;
  return static_cast<std::int64_t>(timegm(&calendar));
}

std::string revocation_reason_name(int reason) {
  switch (reason) {
    case 0: return "unspecified";
    case 1: return "key_compromise";
    case 2: return "ca_compromise";
    case 3: return "affiliation_changed";
    case 4: return "superseded";
    case 5: return "cessation_of_operation";
    case 6: return "certificate_hold";
    case 8: return "remove_from_crl";
    case 9: return "privilege_withdrawn";
    case 10: return "aa_compromise";
    default: return "";
  }
}

// Returns a default OcspInfo when nothing was stapled or the bytes do not parse. Only the first
// single response is read.
OcspInfo read_stapled_ocsp(const SSL* connection) {
  OcspInfo info;
  const unsigned char* bytes = nullptr;
  const long length = SSL_get_tlsext_status_ocsp_resp(const_cast<SSL*>(connection), &bytes);
  if (bytes == nullptr || length <= 0) return info;
  OCSP_RESPONSE* response = d2i_OCSP_RESPONSE(nullptr, &bytes, length);
  if (response == nullptr) return info;
  // get1 returns a reference of our own, freed below; the get0 results belong to `basic` and must
  // not be used after that.
  OCSP_BASICRESP* basic = OCSP_response_get1_basic(response);
  if (basic != nullptr && OCSP_resp_count(basic) > 0) {
    OCSP_SINGLERESP* single = OCSP_resp_get0(basic, 0);
    // Stays negative when no revocation reason applies, so a "good" response gets an empty reason
    // and, as `revoked` stays null, a revoked_at of 0.
    int reason = -1;
    ASN1_GENERALIZEDTIME* revoked = nullptr;
    ASN1_GENERALIZEDTIME* this_update = nullptr;
    ASN1_GENERALIZEDTIME* next_update = nullptr;
    const int status = OCSP_single_get0_status(single, &reason, &revoked, &this_update, &next_update);
    info.produced_at = seconds_of(OCSP_resp_get0_produced_at(basic));
    info.this_update = seconds_of(this_update);
    info.next_update = seconds_of(next_update);
    info.revoked_at = seconds_of(revoked);
    info.revocation_reason = reason >= 0 ? revocation_reason_name(reason) : "";
    info.status = status == V_OCSP_CERTSTATUS_GOOD      ? "good"
                  : status == V_OCSP_CERTSTATUS_REVOKED ? "revoked"
                                                        : "unknown";
  }
  if (basic != nullptr) OCSP_BASICRESP_free(basic);
  OCSP_RESPONSE_free(response);
  return info;
}

}  // namespace

base::Result<std::vector<ClientCertificate>> load_client_certificates(const std::vector<net::TlsAuth>& entries) {
  std::vector<ClientCertificate> loaded;
  for (const net::TlsAuth& entry : entries) {
    ClientCertificate certificate;
    certificate.domains = entry.domains;
    // The BIO reads the entry's text in place without copying it, so the entry must outlive the
    // BIO.
    std::unique_ptr<BIO, decltype(&BIO_free)> certificate_bio(
        BIO_new_mem_buf(entry.cert.data(), static_cast<int>(entry.cert.size())), BIO_free);
    X509* x509 = PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr);
    if (x509 == nullptr) return base::fail("failed to parse TLS client certificate: " + openssl_error_text());
    // Takes ownership at once, so the early returns below free the certificate. The raw pointer
    // stays valid until the key has been checked against it.
    certificate.certificate.reset(x509, X509_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(
        BIO_new_mem_buf(entry.key.data(), static_cast<int>(entry.key.size())), BIO_free);
    std::string password = entry.password;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio.get(), nullptr, password_callback, &password);
    if (key == nullptr) return base::fail("failed to parse TLS client key: " + key_error_text(entry.password.empty()));
    certificate.key.reset(key, EVP_PKEY_free);
    if (X509_check_private_key(x509, key) != 1)
      return base::fail("failed to parse TLS client certificate: the key does not match the certificate");
    loaded.push_back(std::move(certificate));
  }
  return loaded;
}

// The key log is set before the early returns, so it also works without client certificates. An
// entry naming the host beats one without domains; if neither exists, no certificate is set.
void configure_tls_context(SSL_CTX* context, const TlsContextSetup& setup) {
  SSL_CTX_set_tlsext_status_type(context, TLSEXT_STATUSTYPE_ocsp);
  SSL_CTX_clear_options(context, SSL_OP_NO_RENEGOTIATION);
  if (setup.key_log != nullptr) {
    SSL_CTX_set_ex_data(context, key_log_index(), setup.key_log);
    SSL_CTX_set_keylog_callback(context, write_key_log_line);
  }
  if (setup.client_certificates == nullptr || setup.client_certificates->empty()) return;
  const ClientCertificate* chosen = nullptr;
  for (const ClientCertificate& candidate : *setup.client_certificates) {
    // The host must equal a listed domain exactly; the comparison is case-sensitive and knows no
    // wildcards.
    if (std::find(candidate.domains.begin(), candidate.domains.end(), setup.host) != candidate.domains.end()) {
      chosen = &candidate;
      break;
    }
  }
  // A second pass, so that an entry without domains does not win merely by coming first: with
  // entries [no domains, "a.test"] and host "a.test", the second is chosen.
  if (chosen == nullptr) {
    for (const ClientCertificate& candidate : *setup.client_certificates) {
      if (candidate.domains.empty()) {
        chosen = &candidate;
        break;
      }
    }
  }
  if (chosen == nullptr) return;
  // The context takes its own references to the certificate and key.
  SSL_CTX_use_certificate(context, chosen->certificate.get());
  SSL_CTX_use_PrivateKey(context, chosen->key.get());
}

// Call after the handshake, since before it there is no current cipher. The project's own suite
// name is preferred to OpenSSL's, and with neither the field stays empty.
TlsDetails read_tls_details(const SSL* connection) {
  TlsDetails details;
  details.version = std::string(net::tls_version_name(static_cast<net::TlsVersion>(SSL_version(connection))));
  if (const SSL_CIPHER* cipher = SSL_get_current_cipher(connection)) {
    const auto id = static_cast<std::uint16_t>(SSL_CIPHER_get_protocol_id(cipher));
    if (auto known = net::cipher_suite_from_id(id))
      details.cipher_suite = std::string((*known)->name);
    else if (const char* standard = SSL_CIPHER_standard_name(cipher))
      details.cipher_suite = standard;
  }
  details.ocsp = read_stapled_ocsp(connection);
  return details;
}

}  // namespace detail

base::Status check_client_certificates(const std::vector<net::TlsAuth>& entries) {
  for (std::size_t index = 0; index < entries.size(); ++index) {
    // Loads one entry at a time so that a failure can be tied to its position: index 1 is reported
    // as "tlsAuth entry 2". The parsed result is dropped.
    auto loaded = detail::load_client_certificates({entries[index]});
    if (!loaded) return base::fail(base::Error::wrap(loaded.error(), "tlsAuth entry " + std::to_string(index + 1)));
  }
  return {};
}

}  // namespace vexa::http

/*
 * Builds one TLS client context per host from the stored settings and keeps it for later dials.
 * for_host() answers from its map when it can; otherwise it sets up trust, protocol versions,
 * ciphers and ALPN in turn and stores the context last, so an error return leaves nothing behind
 * and the next call tries again. The mutex is held throughout, so threads asking for the same host
 * share one context.
 */
#include "websocket/tls_contexts.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "http/curl_easy_options.h"

namespace vexa::websocket {

namespace {

using http::detail::openssl_error_text;

base::Status trust_authorities(SSL_CTX* context, const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  int added = 0;
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // The store takes its own reference, so ours is freed right after.
    X509_STORE_add_cert(store, certificate);
    X509_free(certificate);
    ++added;
  }
  // The loop ends on a read that finds no further certificate and leaves an error in the thread's
  // queue, where a later OpenSSL call could be blamed for it.
  ERR_clear_error();
  if (added == 0) return base::fail("no certificate authority could be read");
  return {};
}

}  // namespace

base::Result<std::shared_ptr<boost::asio::ssl::context>> TlsContexts::for_host(const std::string& host) {
  std::lock_guard lock(m_mutex);
  if (auto found = m_contexts.find(host); found != m_contexts.end()) return found->second;

  auto made = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  SSL_CTX* context = made->native_handle();
  if (m_settings.verify) {
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // Authorities given in the settings are used instead of the system's, not added to them.
    if (!m_settings.certificate_authorities_pem.empty()) {
      if (auto trusted = trust_authorities(context, m_settings.certificate_authorities_pem); !trusted)
        return base::fail(trusted.error());
    } else if (SSL_CTX_set_default_verify_paths(context) != 1) {
      return base::fail("couldn't load the system's certificate authorities: " + openssl_error_text());
    }
  } else {
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  }
  // TlsVersion numbers are OpenSSL's; 0 leaves the library's bound.
  SSL_CTX_set_min_proto_version(context, static_cast<int>(m_settings.versions.min));
  SSL_CTX_set_max_proto_version(context, static_cast<int>(m_settings.versions.max));
  if (!m_settings.cipher_suites.empty()) {
    // TLS 1.2 and TLS 1.3 suites are set by separate OpenSSL calls; an empty list leaves the
    // library's default in place.
    const http::detail::CipherLists lists = http::detail::cipher_lists_of(m_settings.cipher_suites);
    if (!lists.tls12.empty() && SSL_CTX_set_cipher_list(context, lists.tls12.c_str()) != 1)
      return base::fail("the TLS cipher suites were refused: " + openssl_error_text());
    if (!lists.tls13.empty() && SSL_CTX_set_ciphersuites(context, lists.tls13.c_str()) != 1)
      return base::fail("the TLS cipher suites were refused: " + openssl_error_text());
  }
  // A WebSocket upgrade is an HTTP/1.1 request.
  static constexpr unsigned char k_alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  // The list is length-prefixed: the leading 8 is the length of "http/1.1".
  SSL_CTX_set_alpn_protos(context, k_alpn, sizeof(k_alpn));
  http::detail::TlsContextSetup setup;
  setup.client_certificates = &m_settings.client_certificates;
  setup.key_log = m_settings.key_log.get();
  setup.host = host;
  http::detail::configure_tls_context(context, setup);
  m_contexts.emplace(host, made);
  return made;
}

}  // namespace vexa::websocket

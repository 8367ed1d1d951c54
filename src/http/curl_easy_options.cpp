/*
 * Translates a transport's options into settings on a curl easy handle. Numeric cipher suite
 * identifiers are first sorted into two OpenSSL name lists, which the caller then passes in with
 * the options. The TLS version range is built from two lookups merged into one number. Nothing
 * here keeps state between calls.
 */
#include "http/curl_easy_options.h"

#include <algorithm>
#include <chrono>

#include "net/tls_cipher_suites.h"

namespace vexa::http::detail {

namespace {

// Curl takes both bounds in a single long, the minimum in the low bits and the maximum in the high
// ones, so the caller ORs two results together. A range of 1.2 to 1.3 becomes TLSv1_2 |
// MAX_TLSv1_3, and library_default keeps curl's own default for that bound.
long curl_tls_version(net::TlsVersion version, bool as_maximum) {
  long minimum = CURL_SSLVERSION_DEFAULT;
  long maximum = CURL_SSLVERSION_MAX_DEFAULT;
  switch (version) {
    case net::TlsVersion::tls1_0:
      minimum = CURL_SSLVERSION_TLSv1_0;
      maximum = CURL_SSLVERSION_MAX_TLSv1_0;
      break;
    case net::TlsVersion::tls1_1:
      minimum = CURL_SSLVERSION_TLSv1_1;
      maximum = CURL_SSLVERSION_MAX_TLSv1_1;
      break;
    case net::TlsVersion::tls1_2:
      minimum = CURL_SSLVERSION_TLSv1_2;
      maximum = CURL_SSLVERSION_MAX_TLSv1_2;
      break;
    case net::TlsVersion::tls1_3:
      minimum = CURL_SSLVERSION_TLSv1_3;
      maximum = CURL_SSLVERSION_MAX_TLSv1_3;
      break;
    case net::TlsVersion::library_default: break;
  }
  return as_maximum ? maximum : minimum;
}

}  // namespace

CipherLists cipher_lists_of(const std::vector<std::uint16_t>& suites) {
  std::vector<std::string> tls12;
  std::vector<std::string> tls13;
  for (std::uint16_t id : suites) {
    if (auto suite = net::cipher_suite_from_id(id)) {
      ((*suite)->tls13_only ? tls13 : tls12).emplace_back((*suite)->openssl_name);
    }
  }
  CipherLists lists;
  // The separator goes in front of every name but the first, so A and B give "A:B", in the order
  // of the identifiers.
  for (const std::string& name : tls12) lists.tls12 += (lists.tls12.empty() ? "" : ":") + name;
  for (const std::string& name : tls13) lists.tls13 += (lists.tls13.empty() ? "" : ":") + name;
  return lists;
}

void apply_transport_options(CURL* easy, const TransportOptions& options, const CipherLists& ciphers) {
  // Without this curl may use signals for timeouts, which are process-wide and unsuited to a
  // program with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A redirect response ends the transfer like any other, leaving the next request to the caller.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Bodies are decoded here, not by curl, which fails a response whose encoding it does not know.
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  // Curl wants whole seconds, so a fraction is cut off: 1500 ms becomes 1.
  const auto keep_alive = std::chrono::duration_cast<std::chrono::seconds>(options.dialer->settings().keep_alive);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(keep_alive.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, static_cast<long>(keep_alive.count()));
  if (const auto& local = options.dialer->settings().local_address) {
    // The "host!" prefix makes curl read the rest as an address and not as an interface name. Curl
    // copies the string, so a local is enough.
    const std::string interface_name = "host!" + local->to_string();
    curl_easy_setopt(easy, CURLOPT_INTERFACE, interface_name.c_str());
  }
  if (options.connection_reuse == ConnectionReuse::disabled) {
    // Both are needed: the first closes the connection after the transfer, the second keeps the
    // transfer from picking up an existing one.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  }
  // A limit of 0 or below is raised to 1.
  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, std::max(1L, options.max_idle_connections));
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                   options.http2 == Http2Support::offered ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  // TLS settings apply only to https connections, so they are set whatever the first URL was.
  const bool verify = options.tls_verification == TlsVerification::verify;
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  // 2 is the value that makes curl match the certificate's name against the host.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  curl_easy_setopt(
      easy, CURLOPT_SSLVERSION,
      curl_tls_version(options.tls_versions.min, false) | curl_tls_version(options.tls_versions.max, true));
  if (!ciphers.tls12.empty()) curl_easy_setopt(easy, CURLOPT_SSL_CIPHER_LIST, ciphers.tls12.c_str());
  if (!ciphers.tls13.empty()) curl_easy_setopt(easy, CURLOPT_TLS13_CIPHERS, ciphers.tls13.c_str());
  if (!options.certificate_authorities_pem.empty()) {
    // Curl copies this small struct but, with NOCOPY, not the bytes it points to, so only the PEM
    // data has to stay alive.
    curl_blob blob{const_cast<char*>(options.certificate_authorities_pem.data()),
                   options.certificate_authorities_pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  }
}

}  // namespace vexa::http::detail

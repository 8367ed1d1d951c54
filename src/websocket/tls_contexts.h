#pragma once

#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "http/tls_key_log.h"
#include "http/tls_setup.h"
#include "net/tls_version.h"

namespace vexa::websocket {

// The TLS options of one VU's WebSocket connections, as its HTTP requests use them.
struct TlsSettings {
  bool verify = true;
  net::TlsVersions versions;
  // IANA identifiers; empty: the library's defaults.
  std::vector<std::uint16_t> cipher_suites;
  std::vector<http::detail::ClientCertificate> client_certificates;
  // Authorities (PEM) trusted instead of the system's; empty: the system's.
  std::string certificate_authorities_pem;
  std::shared_ptr<http::TlsKeyLog> key_log;
};

// One VU's TLS client contexts, one per host name (the client certificate is picked by host),
// each made once: loading the trusted authorities costs far more than a connection.
// Thread-safe.
class TlsContexts {
 public:
  explicit TlsContexts(TlsSettings settings) : m_settings(std::move(settings)) {}

  // Verification of the peer and its name, versions, ciphers, ALPN "http/1.1", the key log and the
  // client certificate for the host. Fails when the authorities or the cipher lists are refused.
  base::Result<std::shared_ptr<boost::asio::ssl::context>> for_host(const std::string& host);
  bool verifies() const { return m_settings.verify; }

 private:
  TlsSettings m_settings;
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<boost::asio::ssl::context>> m_contexts;
};

}  // namespace vexa::websocket

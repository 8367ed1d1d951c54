#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::test_support {

// What the server answers on one path.
struct HttpsRoute {
  unsigned status = 200;
  std::string body;
  // Extra response headers, such as Location for a redirect.
  std::vector<std::pair<std::string, std::string>> headers;
  // How long the server waits before answering; other requests are served meanwhile.
  std::chrono::milliseconds delay{0};
};

// An HTTPS server on 127.0.0.1 and a port the system picks, for tests. It makes a fresh
// self-signed certificate for 127.0.0.1 and localhost at start; clients trust it through ca_pem().
// Requests are matched on their path (the query is ignored); an unknown path answers 404. Serves
// on its own thread until destroyed; the destructor stops and joins it.
// How the server treats client certificates.
struct HttpsServerSettings {
  // PEM of an authority: when set, the handshake fails unless the client presents a certificate
  // it signed.
  std::string required_client_authority_pem;
};

class HttpsTestServer {
 public:
  explicit HttpsTestServer(HttpsServerSettings settings = {});
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:PORT", without a trailing "/".
  std::string base_url() const;
  // The certificate, in PEM form, to trust as a certificate authority.
  const std::string& ca_pem() const;

  void set_route(std::string path, HttpsRoute route);
  // How many requests arrived for the path, whatever their query.
  std::size_t request_count(std::string_view path) const;
  // The request targets (path and query) in the order they arrived.
  std::vector<std::string> request_targets() const;
  // The subject common names of the client certificates of completed handshakes, in order.
  std::vector<std::string> client_certificate_names() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace vexa::test_support

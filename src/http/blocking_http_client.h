#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vexa::http {

// One request made by a background service (an output's flusher, a secret source), not by a VU.
struct BlockingRequest {
  std::string method = "GET";
  // http:// or https:// only; redirects are not followed.
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The deadline of the whole exchange, connection included.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  bool verify_tls = true;
  // PEM certificates trusted beside the system's certificate authorities.
  std::string extra_ca_pem;
  // An optional client certificate and its key, both PEM.
  std::string client_certificate_pem;
  std::string client_key_pem;
  // A longer body is cut here and flagged, so that a broken server cannot exhaust memory.
  std::size_t max_body_bytes = std::size_t{64} << 20;
};

struct BlockingResponse {
  long status = 0;
  // In the order received; names as the server wrote them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool body_exceeded_limit = false;

  // The first header of that name, compared without case; empty when absent.
  std::string header(std::string_view name) const;
};

// Makes requests one at a time on the calling thread and keeps connections alive between them.
// Not for VUs: it blocks. Use one client per thread.
class BlockingHttpClient {
 public:
  BlockingHttpClient();
  ~BlockingHttpClient();
  BlockingHttpClient(const BlockingHttpClient&) = delete;
  BlockingHttpClient& operator=(const BlockingHttpClient&) = delete;

  // Fails only when no response arrived (transport, TLS or time-out); any status is a response.
  // Error texts name the method and the URL without its query, never headers or the body.
  base::Result<BlockingResponse> exchange(const BlockingRequest& request);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace vexa::http

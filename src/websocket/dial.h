#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/cookie_jar.h"
#include "http/parsed_url.h"
#include "net/dialer.h"
#include "websocket/connection.h"
#include "websocket/tls_contexts.h"

namespace vexa::websocket {

// What the opening handshake sends.
struct DialRequest {
  // A ws or wss URL; user information in it is never sent.
  http::ParsedUrl url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> subprotocols;
  bool compression = false;
  // Cookies for the URL go into the request and the response's Set-Cookie lines come back to it;
  // null: no cookies.
  std::shared_ptr<http::CookieJar> cookie_jar;
  // For connecting, TLS and the upgrade together.
  std::chrono::nanoseconds handshake_timeout = std::chrono::seconds(60);
  // For a ping or close frame to be written, and for the peer's answer to a close frame.
  std::chrono::nanoseconds control_deadline = std::chrono::seconds(10);
};

// The server's answer to the upgrade request.
struct HandshakeResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The values of every header of that name (case-insensitive), joined by ", "; empty when none.
  std::string header(std::string_view name) const;
};

struct DialResult {
  // Null when dialling failed.
  std::shared_ptr<Connection> connection;
  std::optional<base::Error> error;
  // Present when the server answered the upgrade request, whatever its status.
  std::optional<HandshakeResponse> response;
  // The address connected to; empty when no connection was made.
  std::string remote_ip;
  std::string subprotocol;
  std::string extensions;
};

// Resolves the URL's host through the dialer (blocked names, overrides, blacklist, the VU's source
// address, byte counting), connects, runs TLS for wss and the upgrade. `done` runs once, on the
// io_context's thread, never inside this call.
void dial(boost::asio::io_context& io, std::shared_ptr<const net::Dialer> dialer,
          std::shared_ptr<TlsContexts> tls_contexts, DialRequest request, std::function<void(DialResult)> done);

}  // namespace vexa::websocket

#pragma once

#include <cstdint>
#include <string>

#include "support/server_process.h"

namespace vexa::test_support {

// A real WebSocket server (Debian's python3-websockets) on 127.0.0.1, for the WebSocket client
// tests. What it does depends on the request path:
//   /echo           echoes every message as it came (text or binary)
//   /headers        sends the request's headers as one JSON text message, then echoes
//   /close/CODE     closes at once with CODE and the reason "bye"
//   /close-after/CODE  echoes the first message, then closes with CODE and the reason "bye"
//   /reset          resets the TCP connection (RST) when the first message arrives
//   /ping           pings with the payload "server", then sends the text "got pong" once answered
//   /refuse         answers the upgrade with 403 and the body "forbidden"
//   /cookie         sets the cookie "session=abc" in the upgrade response, then echoes
// It accepts the subprotocols "chat" and "superchat" and permessage-deflate. The server leaves
// when its standard input closes, so a test process that dies leaves no server behind.
class WebSocketTestServer {
 public:
  // With a certificate and key (PEM), the server speaks wss. Throws std::runtime_error when the
  // server does not start within ten seconds.
  explicit WebSocketTestServer(const std::string& certificate_pem = {}, const std::string& private_key_pem = {});
  ~WebSocketTestServer();
  WebSocketTestServer(const WebSocketTestServer&) = delete;
  WebSocketTestServer& operator=(const WebSocketTestServer&) = delete;

  // Whether python3 with the websockets package is installed.
  static bool available();
  std::uint16_t port() const { return m_process.port(); }
  // "ws://127.0.0.1:PORT" or "wss://127.0.0.1:PORT".
  std::string base_url() const;

 private:
  bool m_secure = false;
  ServerProcess m_process;
};

}  // namespace vexa::test_support

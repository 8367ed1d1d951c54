#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::dashboard::testing {

// A plain HTTP/1.1 client on a socket, as simple as a browser's first request: one GET, then the
// bytes as they come, so a test sees exactly what the server wrote.
class HttpTextClient {
 public:
  explicit HttpTextClient(std::uint16_t port) {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{.tv_sec = 0, .tv_usec = 100 * 1000};
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    m_connected = ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~HttpTextClient() { close(); }
  HttpTextClient(const HttpTextClient&) = delete;
  HttpTextClient& operator=(const HttpTextClient&) = delete;

  bool connected() const { return m_connected; }

  void get(std::string_view path, std::string_view extra_headers = "") {
    std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    request.append(extra_headers).append("Connection: close\r\n\r\n");
    (void)::send(m_socket, request.data(), request.size(), MSG_NOSIGNAL);
  }

  // Reads until `text` has arrived, the server closed the connection, or the time is up; returns all read so far.
  const std::string& read_until(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char chunk[4096];
    while (m_received.find(text) == std::string::npos && !m_closed && std::chrono::steady_clock::now() < deadline) {
      const auto count = ::recv(m_socket, chunk, sizeof chunk, 0);
      if (count > 0) {
        m_received.append(chunk, static_cast<std::size_t>(count));
      } else if (count == 0) {
        m_closed = true;
      }
    }
    return m_received;
  }
  // Everything until the server closes the connection.
  const std::string& read_all() { return read_until("\x01\x02 never sent"); }
  bool closed_by_server() const { return m_closed; }

  void close() {
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
  }

 private:
  int m_socket = -1;
  bool m_connected = false;
  bool m_closed = false;
  std::string m_received;
};

}  // namespace vexa::dashboard::testing

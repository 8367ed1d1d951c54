#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

#include "base/json.h"
#include "debug/dap_message.h"
#include "debug/dap_reader.h"

namespace vexa::debug::testing {

// A real TCP client of the debug adapter on 127.0.0.1; every read gives up after a few seconds,
// so a missing message fails the test instead of hanging it.
class DapTestClient {
 public:
  // "127.0.0.1:PORT"
  explicit DapTestClient(const std::string& address)
      : m_reader([this](char* buffer, std::size_t size) -> base::Result<std::size_t> {
          const ssize_t received = ::recv(m_socket, buffer, size, 0);
          if (received < 0) return base::fail(std::strerror(errno));
          return static_cast<std::size_t>(received);
        }) {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{5, 0};
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
    ::inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    m_connected = ::connect(m_socket, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
  }
  ~DapTestClient() { close(); }
  DapTestClient(const DapTestClient&) = delete;
  DapTestClient& operator=(const DapTestClient&) = delete;

  bool connected() const { return m_connected; }

  void send_raw(std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t written = ::send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (written <= 0) return;
      sent += static_cast<std::size_t>(written);
    }
  }

  // Sends a request with the next sequence number; `arguments` is JSON text, empty for none.
  std::int64_t request(const std::string& command, const std::string& arguments = "") {
    std::string json = "{\"seq\":" + std::to_string(++m_seq) + ",\"type\":\"request\",\"command\":\"" + command + "\"";
    if (!arguments.empty()) json += ",\"arguments\":" + arguments;
    json += "}";
    send_raw(frame_dap_message(json));
    return m_seq;
  }

  base::Result<DapMessage> read() { return m_reader.read(); }
  bool reached_end() const { return m_reader.reached_end(); }

  // The next message of the given type and command or event name, skipping "thread" events. An
  // adapter may send the events a request causes before its response, so messages read while
  // looking for another are kept, in order, for a later call.
  base::Result<DapMessage> next(std::string_view type, std::string_view name) {
    auto matches = [&](const DapMessage& message) {
      return message.type == type && (type == "event" ? message.event : message.command) == name;
    };
    for (auto kept = m_kept.begin(); kept != m_kept.end(); ++kept) {
      if (!matches(*kept)) continue;
      DapMessage found = std::move(*kept);
      m_kept.erase(kept);
      return found;
    }
    while (true) {
      auto message = read();
      if (!message) {
        if (m_kept.empty()) return message;
        return base::fail(message.error().message() + "; unexpected message " + encode_dap_message(m_kept.front()));
      }
      if (matches(*message)) return message;
      if (message->type == "event" && message->event == "thread") continue;
      m_kept.push_back(std::move(*message));
    }
  }

  void close() {
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
  }

 private:
  int m_socket = -1;
  bool m_connected = false;
  std::int64_t m_seq = 0;
  DapReader m_reader;
  std::deque<DapMessage> m_kept;
};

}  // namespace vexa::debug::testing

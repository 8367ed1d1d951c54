#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::test_support {

// A request as the fixture server received it.
struct FixtureRequest {
  std::string method;
  // Path and query.
  std::string target;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The client's address as the server saw it ("127.0.0.2").
  std::string peer_address;

  // The first value of the header (case-insensitive), empty when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

// How an answer ends after `cut_after_body_bytes` bytes of its body.
enum class FixtureCut : std::uint8_t {
  // Keep the connection open and send nothing more until the client gives up.
  stall,
  // Reset the connection (RST).
  reset,
};

struct FixtureResponse {
  unsigned status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // How long the server waits before answering; other connections are served meanwhile.
  std::chrono::milliseconds delay{0};
  // Writes a Content-Length for the whole body, then only this many body bytes.
  std::optional<std::size_t> cut_after_body_bytes;
  FixtureCut cut = FixtureCut::stall;
};

using FixtureHandler = std::function<FixtureResponse(const FixtureRequest&)>;

// A plain HTTP/1.1 server on 127.0.0.1 and a port the system picks, for tests: one thread per
// connection, keep-alive, handlers by exact path (query ignored); unknown paths answer 404.
// The destructor closes every connection and joins the threads.
class HttpFixtureServer {
 public:
  HttpFixtureServer();
  ~HttpFixtureServer();
  HttpFixtureServer(const HttpFixtureServer&) = delete;
  HttpFixtureServer& operator=(const HttpFixtureServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT".
  std::string base_url() const;
  void handle(std::string path, FixtureHandler handler);
  // A handler answering with a fixed response.
  void respond(std::string path, FixtureResponse response);

  // Every request so far, in arrival order.
  std::vector<FixtureRequest> requests() const;
  // TCP connections accepted so far.
  std::size_t connections_accepted() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace vexa::test_support

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vexa::js::testing {

// One request as the server saw it.
struct SeenRequest {
  std::string method;
  std::string target;
  // Header names in lower case; repeated headers joined with ", ".
  std::map<std::string, std::string> headers;
  std::string body;
  // The TCP connection it came on: 1 for the first the server accepted, 2 for the next...
  std::size_t connection = 0;
};

struct ServerAnswer {
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

using ServerHandler = std::function<ServerAnswer(const SeenRequest&)>;

// A plain HTTP/1.1 server on 127.0.0.1 and a port the system picks, one thread per connection,
// for the script module's tests. Routes match the path (without query); others answer 404. The
// destructor closes the listener and every connection and joins their threads.
class PlainHttpServer {
 public:
  PlainHttpServer();
  ~PlainHttpServer();
  PlainHttpServer(const PlainHttpServer&) = delete;
  PlainHttpServer& operator=(const PlainHttpServer&) = delete;

  // "http://127.0.0.1:PORT".
  std::string base_url() const;
  void route(std::string path, ServerHandler handler);
  // Every request so far, in arrival order.
  std::vector<SeenRequest> requests() const;

  // A handler that holds each request until `count` requests wait in it together, then answers
  // them all with "together"; one left alone for 10 seconds answers 504 "alone". Only concurrent
  // requests can all pass, with no timing in the test.
  ServerHandler barrier(std::size_t count);

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace vexa::js::testing

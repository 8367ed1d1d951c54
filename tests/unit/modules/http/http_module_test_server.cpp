/*
 * Runs a blocking HTTP server inside the test process. One thread accepts connections and gives
 * each its own thread, which reads requests, records them, runs the routed handler and writes the
 * answer. These threads and the test's calls share one state object under one mutex. Teardown has
 * a fixed order: raise the stop flag, unblock the threads, join the accept thread, then join the
 * connection threads.
 */
#include "unit/modules/http/http_module_test_server.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace vexa::js::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct PlainHttpServer::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accept_thread;

  // Guards the fields below it; the acceptor, port and accept thread are used without it.
  mutable std::mutex mutex;
  std::map<std::string, ServerHandler> routes;
  std::vector<SeenRequest> seen;
  std::list<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> connection_threads;
  std::size_t connections = 0;
  bool stopping = false;

  ServerAnswer answer(const SeenRequest& request) {
    // "/a?x=1" gives "/a"; without a '?' find returns npos and substr keeps the whole target.
    const std::string path = request.target.substr(0, request.target.find('?'));
    ServerHandler handler;
    {
      std::lock_guard lock(mutex);
      seen.push_back(request);
      // The handler is copied so that it runs after the lock is released. A handler that blocks,
      // as the barrier does, would otherwise stop other connections from reaching theirs.
      if (auto found = routes.find(path); found != routes.end()) handler = found->second;
    }
    if (!handler) return ServerAnswer{404, "not found", {}};
    return handler(request);
  }

  void serve(const std::shared_ptr<tcp::socket>& socket, std::size_t connection) {
    // Lives across the loop because a read may also take in the first bytes of the next request on
    // this connection.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      beast::error_code error;
      http::read(*socket, buffer, request, error);
      if (error) return;
      SeenRequest seen_request{
          std::string(request.method_string()), std::string(request.target()), {}, request.body(), connection};
      for (const auto& field : request) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        auto& value = seen_request.headers[name];
        // Two fields "a" and "b" under one name become "a, b".
        value += value.empty() ? std::string(field.value()) : ", " + std::string(field.value());
      }
      ServerAnswer answer_given = answer(seen_request);
      http::response<http::string_body> response{static_cast<http::status>(answer_given.status), request.version()};
      for (const auto& [name, value] : answer_given.headers) response.insert(name, value);
      response.body() = std::move(answer_given.body);
      response.keep_alive(request.keep_alive());
      // Sets the length header from the body, so it has to come after the body is moved in.
      response.prepare_payload();
      http::write(*socket, response, error);
      if (error || !response.keep_alive()) return;
    }
  }

  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      beast::error_code error;
      acceptor.accept(*socket, error);
      std::lock_guard lock(mutex);
      // Checked under the mutex the destructor holds while setting the flag: a new socket is
      // either listed in time to be shut down there or dropped here without a thread.
      if (error || stopping) return;
      sockets.push_back(socket);
      connection_threads.emplace_back([this, socket, connection = ++connections] { serve(socket, connection); });
    }
  }
};

PlainHttpServer::PlainHttpServer() : m_state(std::make_shared<State>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  m_state->acceptor.open(endpoint.protocol());
  m_state->acceptor.set_option(tcp::acceptor::reuse_address(true));
  m_state->acceptor.bind(endpoint);
  m_state->acceptor.listen();
  // Binding to port 0 lets the system choose, so the real port is known only now.
  m_state->port = m_state->acceptor.local_endpoint().port();
  m_state->accept_thread = std::thread([state = m_state.get()] { state->accept_loop(); });
}

PlainHttpServer::~PlainHttpServer() {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->stopping = true;
    for (auto& socket : m_state->sockets) {
      beast::error_code ignored;
      // Ends a read blocked in serve(), which lets that connection's thread return.
      socket->shutdown(tcp::socket::shutdown_both, ignored);
    }
  }
  beast::error_code ignored;
  m_state->acceptor.cancel(ignored);
  m_state->acceptor.close(ignored);
  // A blocking accept may not notice the close: a connection of our own wakes it.
  {
    tcp::socket wake(m_state->io);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_state->port), ignored);
  }
  m_state->accept_thread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_state->mutex);
    // Joined outside the lock because a connection thread may still need the mutex in answer().
    // With the accept thread gone, no more threads are added.
    threads.swap(m_state->connection_threads);
  }
  for (auto& thread : threads) thread.join();
}

std::string PlainHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(m_state->port); }

void PlainHttpServer::route(std::string path, ServerHandler handler) {
  std::lock_guard lock(m_state->mutex);
  m_state->routes[std::move(path)] = std::move(handler);
}

std::vector<SeenRequest> PlainHttpServer::requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->seen;
}

ServerHandler PlainHttpServer::barrier(std::size_t count) {
  struct Barrier {
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t waiting = 0;
    std::size_t generation = 0;
  };
  auto shared = std::make_shared<Barrier>();
  return [shared, count](const SeenRequest&) {
    std::unique_lock lock(shared->mutex);
    // With a count of 2, the first request remembers generation 0 and waits; the second resets the
    // waiting number, makes the generation 1 and wakes the first. Comparing generations keeps
    // spurious wakeups from releasing anyone and lets the handler serve further groups.
    const std::size_t generation = shared->generation;
    if (++shared->waiting == count) {
      shared->waiting = 0;
      ++shared->generation;
      shared->arrived.notify_all();
      return ServerAnswer{200, "together", {}};
    }
    // A safety bound, not a measurement: a sequential client would otherwise hang the test.
    const bool released =
        shared->arrived.wait_for(lock, std::chrono::seconds(10), [&] { return shared->generation != generation; });
    if (!released) {
      // A request that gives up no longer counts, so a later group still needs the full number.
      --shared->waiting;
      return ServerAnswer{504, "alone", {}};
    }
    return ServerAnswer{200, "together", {}};
  };
}

}  // namespace vexa::js::testing

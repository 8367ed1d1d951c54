#include "support/http_fixture_server.h"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <mutex>
#include <thread>

namespace vexa::test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {
bool same_text_ignoring_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t index = 0; index < left.size(); ++index)
    if (std::tolower(static_cast<unsigned char>(left[index])) != std::tolower(static_cast<unsigned char>(right[index])))
      return false;
  return true;
}
}  // namespace

std::string FixtureRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_text_ignoring_case(key, name)) return value;
  return {};
}

bool FixtureRequest::has_header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_text_ignoring_case(key, name)) return true;
  return false;
}

struct HttpFixtureServer::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // Set before the accept thread starts and only read afterwards, so it needs no lock.
  std::uint16_t port = 0;
  mutable std::mutex mutex;
  std::map<std::string, FixtureHandler, std::less<>> handlers;
  std::vector<FixtureRequest> requests;
  std::size_t connections = 0;
  // Kept so that the destructor can shut down sockets whose threads are blocked in a read.
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> threads;
  std::thread acceptor_thread;
  bool stopping = false;

  void accept_loop();
  void serve(std::shared_ptr<tcp::socket> socket);
  FixtureResponse answer(const FixtureRequest& request) {
    // The handler is copied out and called without the lock, so it may call the server's own
    // methods, and a slow one does not hold up other connections.
    FixtureHandler handler;
    {
      std::lock_guard lock(mutex);
      // Recorded before the handler is looked up, so a request answered with 404 shows in
      // requests() too.
      requests.push_back(request);
      if (auto found = handlers.find(request.path); found != handlers.end()) handler = found->second;
    }
    if (!handler) return FixtureResponse{.status = 404, .reason = "Not Found", .body = "not found"};
    return handler(request);
  }
};

void HttpFixtureServer::State::accept_loop() {
  while (true) {
    auto socket = std::make_shared<tcp::socket>(io);
    boost::system::error_code error;
    acceptor.accept(*socket, error);
    std::lock_guard lock(mutex);
    // Tested before the error and under the lock: the destructor's waking connection is dropped
    // here, and no thread is added once stopping is set.
    if (stopping) return;
    if (error) continue;
    ++connections;
    sockets.push_back(socket);
    threads.emplace_back([this, socket] { serve(socket); });
  }
}

void HttpFixtureServer::State::serve(std::shared_ptr<tcp::socket> socket) {
  // Lives across requests, since bytes read beyond one request are the start of the next.
  beast::flat_buffer buffer;
  while (true) {
    beast::http::request<beast::http::string_body> parsed;
    boost::system::error_code error;
    beast::http::read(*socket, buffer, parsed, error);
    if (error) return;
    FixtureRequest request;
    request.method = std::string(parsed.method_string());
    request.target = std::string(parsed.target());
    // "/a?x=1" gives "/a"; without a '?' find returns npos and the whole target is the path.
    request.path = request.target.substr(0, request.target.find('?'));
    for (const auto& field : parsed)
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request.body = parsed.body();
    if (auto peer = socket->remote_endpoint(error); !error) request.peer_address = peer.address().to_string();
    const FixtureResponse response = answer(request);
    if (response.delay.count() > 0) std::this_thread::sleep_for(response.delay);

    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : response.headers) {
      head += name + ": " + value + "\r\n";
      has_length = has_length || same_text_ignoring_case(name, "Content-Length");
    }
    const bool body_allowed = request.method != "HEAD" && response.status != 204 && response.status != 304;
    // Taken from the full body, before any cut: with a 10-byte body cut after 4, the client is
    // told 10 and gets 4. A Content-Length among the response's own headers takes precedence.
    if (!has_length && body_allowed) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "\r\n";
    std::string_view body = body_allowed ? std::string_view(response.body) : std::string_view();
    if (response.cut_after_body_bytes) body = body.substr(0, *response.cut_after_body_bytes);
    // One write: a separate body write would wait on the client's delayed ACK (Nagle).
    head.append(body);
    asio::write(*socket, asio::buffer(head), error);
    if (error) return;
    if (response.cut_after_body_bytes) {
      if (response.cut == FixtureCut::reset) {
        ::linger immediate{1, 0};
        ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_LINGER, &immediate, sizeof(immediate));
        // With a linger time of zero, close sends a reset instead of the normal end of the
        // connection.
        socket->close(error);
        return;
      }
      // Stall: wait until the client closes (or the server stops).
      char byte = 0;
      socket->read_some(asio::buffer(&byte, 1), error);
      return;
    }
    if (!parsed.keep_alive()) return;
  }
}

HttpFixtureServer::HttpFixtureServer() : m_state(std::make_shared<State>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  m_state->acceptor.open(endpoint.protocol());
  m_state->acceptor.set_option(tcp::acceptor::reuse_address(true));
  m_state->acceptor.bind(endpoint);
  m_state->acceptor.listen(128);
  m_state->port = m_state->acceptor.local_endpoint().port();
  // A plain pointer is enough, as the destructor joins this thread before it lets go of the state.
  m_state->acceptor_thread = std::thread([state = m_state.get()] { state->accept_loop(); });
}

HttpFixtureServer::~HttpFixtureServer() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_state->mutex);
    m_state->stopping = true;
    // Ends blocked reads in serve; a thread sleeping through a response delay finishes that first,
    // so the join below waits for it.
    for (auto& socket : m_state->sockets) {
      boost::system::error_code ignored;
      socket->shutdown(tcp::socket::shutdown_both, ignored);
    }
  }
  // Wake the blocked accept with a connection of our own.
  {
    boost::system::error_code ignored;
    tcp::socket waker(m_state->io);
    waker.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_state->port), ignored);
  }
  m_state->acceptor_thread.join();
  {
    std::lock_guard lock(m_state->mutex);
    threads = std::move(m_state->threads);
  }
  // Joined without the lock, since a thread still in answer needs it to finish.
  for (auto& thread : threads) thread.join();
}

std::uint16_t HttpFixtureServer::port() const { return m_state->port; }
std::string HttpFixtureServer::base_url() const { return "http://127.0.0.1:" + std::to_string(m_state->port); }

void HttpFixtureServer::handle(std::string path, FixtureHandler handler) {
  std::lock_guard lock(m_state->mutex);
  m_state->handlers[std::move(path)] = std::move(handler);
}

void HttpFixtureServer::respond(std::string path, FixtureResponse response) {
  handle(std::move(path), [response](const FixtureRequest&) { return response; });
}

std::vector<FixtureRequest> HttpFixtureServer::requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->requests;
}

std::size_t HttpFixtureServer::connections_accepted() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->connections;
}

}  // namespace vexa::test_support

/*
 * Runs the control API's HTTP server on one network thread and a small pool of handler threads.
 * listen() binds, start() begins accepting and shutdown() ends both, in that order. Each
 * connection loops through a read, a handler on the pool and a write; the handler posts its answer
 * back to the network thread, so sessions and the set that holds them need no lock. The count of
 * requests in flight is guarded by a mutex instead, which lets shutdown() wait for answers to be
 * written.
 */
#include "api/control_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "base/message_format.h"

namespace vexa::api {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds k_header_read_timeout{10};
constexpr std::uint64_t k_body_limit = 1024 * 1024;
constexpr std::size_t k_max_connections = 128;
constexpr int k_handler_threads = 2;

}  // namespace

// Splits at the last colon so that an IPv6 host keeps its own: "[::1]:8080" gives "::1" and 8080.
// An empty host is returned as empty and the callers choose its meaning: localhost for the client,
// any IPv4 interface for the server.
base::Result<std::pair<std::string, std::uint16_t>> split_host_port(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos)
    return base::fail(base::format_message("address %s: missing port in address", address));
  std::string host = address.substr(0, colon);
  const std::string port_text = address.substr(colon + 1);
  if (host.starts_with("[") && host.ends_with("]")) host = host.substr(1, host.size() - 2);
  unsigned long port = 0;
  try {
    std::size_t used = 0;
    port = std::stoul(port_text, &used);
    // stoul stops at the first character it cannot use, so "80x" uses 2 of 3 characters and is
    // refused here. The throw joins stoul's own exceptions for empty or overflowing text in the
    // catch below.
    if (used != port_text.size() || port > 65535) throw std::invalid_argument("port");
  } catch (const std::exception&) {
    return base::fail(base::format_message("address %s: invalid port %q", address, port_text));
  }
  return std::pair{host, static_cast<std::uint16_t>(port)};
}

class ControlServer::Impl {
 public:
  Impl(ControlRouter router, base::Logger& logger)
      : m_router(std::move(router)), m_logger(logger), m_acceptor(m_io), m_handlers(k_handler_threads) {}

  class Session;

  base::Status listen(const std::string& address) {
    auto host_port = split_host_port(address);
    if (!host_port) return base::fail(host_port.error());
    auto [host, port] = *host_port;
    boost::system::error_code error;
    std::vector<tcp::endpoint> endpoints;
    if (host.empty()) {
      endpoints.emplace_back(tcp::v4(), port);
    } else {
      tcp::resolver resolver(m_io);
      auto results = resolver.resolve(host, std::to_string(port), error);
      if (error) return base::fail(base::format_message("listen tcp %s: %s", address, error.message()));
      for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    }
    std::string last_error = "no address to listen on";
    // Tries the addresses in order and keeps the first that opens, binds and listens. A failed
    // candidate is closed by its destructor, and only the last reason is reported.
    for (const auto& endpoint : endpoints) {
      tcp::acceptor acceptor(m_io);
      if (acceptor.open(endpoint.protocol(), error)) {
        last_error = error.message();
        continue;
      }
      acceptor.set_option(asio::socket_base::reuse_address(true), error);
      if (acceptor.bind(endpoint, error)) {
        last_error = error.message();
        continue;
      }
      if (acceptor.listen(asio::socket_base::max_listen_connections, error)) {
        last_error = error.message();
        continue;
      }
      m_acceptor = std::move(acceptor);
      // Asks the socket, since a requested port 0 lets the system choose one.
      m_port = m_acceptor.local_endpoint().port();
      return {};
    }
    return base::fail(base::format_message("listen tcp %s: %s", address, last_error));
  }

  void start() {
    // The guard keeps run() from returning when nothing is pending. The first accept is queued
    // before the thread exists, so the two cannot race.
    m_work.emplace(asio::make_work_guard(m_io));
    accept();
    m_io_thread = std::thread([this] { m_io.run(); });
  }

  // The order matters: stop accepting, wait up to grace for requests in flight, cancel what still
  // runs, join the pool, then close connections and stop the network thread. The pool is joined
  // while that thread still runs, so finished handlers can post their answers. A second call, or
  // one without start(), returns success at once.
  base::Status shutdown(base::Duration grace) {
    if (m_stopped.exchange(true) || !m_io_thread.joinable()) return {};
    asio::post(m_io, [this] {
      boost::system::error_code ignored;
      m_acceptor.close(ignored);
    });
    bool finished = true;
    {
      std::unique_lock lock(m_mutex);
      finished = m_in_flight_changed.wait_for(lock, grace, [this] { return m_in_flight == 0; });
    }
    // Setup or teardown still running sees its context end.
    m_request_context.cancel();
    m_handlers.join();
    std::promise<void> closed;
    // Sessions belong to the network thread, so they are closed there. Waiting for the promise
    // keeps the captured reference to it valid.
    asio::post(m_io, [this, &closed] {
      close_all_sessions();
      closed.set_value();
    });
    closed.get_future().wait();
    m_work.reset();
    m_io.stop();
    m_io_thread.join();
    if (!finished) return base::fail("requests were still running when the grace period ended");
    return {};
  }

  std::uint16_t port() const { return m_port; }

 private:
  friend class Session;

  void accept();
  void close_all_sessions();
  void request_started() {
    std::lock_guard lock(m_mutex);
    ++m_in_flight;
  }
  void request_finished() {
    std::lock_guard lock(m_mutex);
    --m_in_flight;
    m_in_flight_changed.notify_all();
  }

  ControlRouter m_router;
  base::Logger& m_logger;
  asio::io_context m_io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
  tcp::acceptor m_acceptor;
  asio::thread_pool m_handlers;
  std::thread m_io_thread;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stopped{false};
  base::Context m_request_context = base::Context::background().with_cancel();
  std::mutex m_mutex;
  std::condition_variable m_in_flight_changed;
  int m_in_flight = 0;
  // Touched only on the network thread.
  std::set<std::shared_ptr<Session>> m_sessions;
};

// One connection: reads requests one after another, hands each to the handler pool and writes
// its answer back on the network thread.
class ControlServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket) : m_server(server), m_stream(std::move(socket)) {}

  void read() {
    // A parser handles one message, so each request gets a new one, while m_buffer stays because
    // it may already hold the start of the next request.
    m_parser.emplace();
    m_parser->body_limit(k_body_limit);
    // The limit covers the whole read: the idle wait on a kept-alive connection, the header and
    // the body.
    m_stream.expires_after(k_header_read_timeout);
    http::async_read(m_stream, m_buffer, *m_parser,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_read(error); });
  }

  void close() {
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_stream.close();
  }

 private:
  void on_read(beast::error_code error) {
    ApiRequest request;
    // An oversized body is passed on as body_error so the router can answer it. Other errors, such
    // as a timeout or a closed connection, end the session without an answer.
    if (error == http::error::body_limit && m_parser->is_header_done()) {
      request.body_error = "http: request body too large";
    } else if (error) {
      finish();
      return;
    }
    const auto& message = m_parser->get();
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    if (request.body_error.empty()) request.body = message.body();
    // After an oversized body, unread bytes may remain and would be parsed as the next request, so
    // the connection is not reused.
    m_keep_alive = request.body_error.empty() && message.keep_alive();
    m_version = message.version();
    m_stream.expires_never();
    // Counted before posting and released when the write completes, so a request is in flight
    // while queued, handled and written.
    m_server.request_started();
    asio::post(m_server.m_handlers, [self = shared_from_this(), request = std::move(request)] {
      ApiResponse response = self->m_server.m_router.handle(request, self->m_server.m_request_context);
      asio::post(self->m_stream.get_executor(),
                 [self, response = std::move(response)]() mutable { self->write(std::move(response)); });
    });
  }

  void write(ApiResponse response) {
    auto message =
        std::make_shared<http::response<http::string_body>>(static_cast<http::status>(response.status), m_version);
    if (!response.content_type.empty()) message->set(http::field::content_type, response.content_type);
    message->body() = std::move(response.body);
    message->keep_alive(m_keep_alive);
    message->prepare_payload();
    // The lambda holds message because the write reads from it until it completes.
    http::async_write(m_stream, *message, [self = shared_from_this(), message](beast::error_code error, std::size_t) {
      self->m_server.request_finished();
      if (error || !self->m_keep_alive || self->m_server.m_stopped) {
        self->finish();
        return;
      }
      self->read();
    });
  }

  void finish() {
    close();
    m_server.m_sessions.erase(shared_from_this());
  }

  Impl& m_server;
  beast::tcp_stream m_stream;
  beast::flat_buffer m_buffer;
  std::optional<http::request_parser<http::string_body>> m_parser;
  bool m_keep_alive = false;
  unsigned m_version = 11;
};

void ControlServer::Impl::accept() {
  m_acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (error) {
      // Other accept errors are logged and accepting goes on; the loop ends once the acceptor is
      // closed or shutdown has begun.
      if (error != asio::error::operation_aborted && !m_stopped) {
        m_logger.debug("Error accepting a REST API connection", {{"error", error.message()}});
        accept();
      }
      return;
    }
    if (m_sessions.size() >= k_max_connections) {
      // Too many open connections: refuse this one rather than grow without bound.
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      auto session = std::make_shared<Session>(*this, std::move(socket));
      m_sessions.insert(session);
      session->read();
    }
    accept();
  });
}

void ControlServer::Impl::close_all_sessions() {
  // Cancelled operations complete later and call finish(), which then finds nothing to erase in
  // the emptied set.
  auto sessions = std::move(m_sessions);
  m_sessions.clear();
  for (const auto& session : sessions) session->close();
}

ControlServer::ControlServer(ControlRouter router, base::Logger& logger)
    : m_impl(std::make_unique<Impl>(std::move(router), logger)) {}

// Zero grace cancels running requests at once but still waits for their handlers to return. After
// an explicit shutdown() this does nothing.
ControlServer::~ControlServer() { (void)m_impl->shutdown(base::Duration::zero()); }

base::Status ControlServer::listen(const std::string& address) { return m_impl->listen(address); }
std::uint16_t ControlServer::port() const { return m_impl->port(); }
void ControlServer::start() { m_impl->start(); }
base::Status ControlServer::shutdown(base::Duration grace) { return m_impl->shutdown(grace); }

}  // namespace vexa::api

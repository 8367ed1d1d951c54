/*
 * Serves pages and a live event stream over HTTP from a single network thread. listen() binds on
 * the caller's thread, and start() launches the thread that accepts connections and runs all
 * sessions. A session answers page requests in turn through the routes callback until it is asked
 * for "/events", then becomes a subscriber that is sent events as they are published. Other
 * threads never touch a session directly: they post work to the network thread. Stopping gives
 * subscribers a grace time to leave, then closes what remains and joins the thread.
 */
#include "dashboard/dashboard_server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/message_format.h"

namespace vexa::dashboard {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Armed before each read, so it covers the whole request, body included, and also the idle wait
// for the next request on a kept-alive connection.
constexpr std::chrono::seconds k_header_read_timeout{1};
// A larger body makes the read fail, which closes the connection without an answer.
constexpr std::uint64_t k_body_limit = 64 * 1024;
constexpr std::size_t k_max_connections = 128;

// Written by hand without a Content-Length, since the stream has no known end and lasts until the
// connection closes.
constexpr std::string_view k_event_stream_header =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/event-stream\r\n"
    "Cache-Control: no-cache\r\n"
    "Connection: keep-alive\r\n"
    "\r\n";

std::string bracketed(const std::string& host) { return host.find(':') == std::string::npos ? host : "[" + host + "]"; }

}  // namespace

class DashboardServer::Impl {
 public:
  Impl(std::shared_ptr<EventStream> events, PageRoutes routes, base::Logger& logger)
      : m_events(std::move(events)), m_routes(std::move(routes)), m_logger(logger), m_acceptor(m_io) {}

  class Session;

  // Tries the resolved addresses in order and keeps the first that opens, binds and listens; if
  // none does, the error of the last one tried is reported. The system may queue connections from
  // here on, but they are accepted only after start().
  base::Status listen(const std::string& host, std::uint16_t port) {
    const std::string address = bracketed(host) + ":" + std::to_string(port);
    boost::system::error_code error;
    tcp::resolver resolver(m_io);
    auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
    if (error) return base::fail(base::format_message("listen tcp %s: %s", address, error.message()));
    std::string last_error = "no address to listen on";
    for (const auto& entry : results) {
      tcp::acceptor acceptor(m_io);
      // These calls return the error code, which converts to true on failure.
      if (acceptor.open(entry.endpoint().protocol(), error)) {
        last_error = "socket: " + error.message();
        continue;
      }
      // Lets a new run bind the port while old connections on it are still in TIME_WAIT.
      acceptor.set_option(asio::socket_base::reuse_address(true), error);
      if (acceptor.bind(entry.endpoint(), error)) {
        last_error = "bind: " + error.message();
        continue;
      }
      if (acceptor.listen(asio::socket_base::max_listen_connections, error)) {
        last_error = "listen: " + error.message();
        continue;
      }
      m_acceptor = std::move(acceptor);
      // Asked of the socket because port 0 lets the system choose.
      m_port = m_acceptor.local_endpoint().port();
      return {};
    }
    return base::fail(base::format_message("listen tcp %s: %s", address, last_error));
  }

  void start() {
    // Only posts, so the sessions are pumped on the network thread whichever thread calls the
    // listener.
    m_events->set_listener([this] { asio::post(m_io, [this] { pump_all(); }); });
    // Keeps run() from returning when no operation is pending.
    m_work.emplace(asio::make_work_guard(m_io));
    accept();
    m_io_thread = std::thread([this] { m_io.run(); });
  }

  bool stop(base::Duration grace) {
    m_events->set_listener(nullptr);
    // Only the first call does the work, so the destructor may call this again after an explicit
    // stop. Without a started thread there is nothing to close or join.
    if (m_stopped.exchange(true) || !m_io_thread.joinable()) return true;
    asio::post(m_io, [this] {
      boost::system::error_code ignored;
      m_acceptor.close(ignored);
      // The listener is already gone, so this last pump picks up events that subscribers have not
      // been sent yet.
      pump_all();
    });
    bool left = true;
    {
      std::unique_lock lock(m_mutex);
      // Ends early once no subscriber is left. With a zero grace it just reports whether that is
      // already so.
      left = m_subscribers_changed.wait_for(lock, grace, [this] { return m_subscribers == 0; });
    }
    std::promise<void> closed;
    // The sessions belong to the network thread, so they are closed there. The promise may be
    // captured by reference because this thread waits for it before leaving.
    asio::post(m_io, [this, &closed] {
      close_all_sessions();
      closed.set_value();
    });
    closed.get_future().wait();
    m_work.reset();
    m_io.stop();
    m_io_thread.join();
    return left;
  }

  std::uint16_t port() const { return m_port; }

 private:
  friend class Session;

  void accept();
  void pump_all();
  void close_all_sessions();
  // Called on the network thread while stop() waits on another, hence the mutex.
  void subscriber_count_changed(int change) {
    std::lock_guard lock(m_mutex);
    m_subscribers += change;
    m_subscribers_changed.notify_all();
  }

  std::shared_ptr<EventStream> m_events;
  PageRoutes m_routes;
  base::Logger& m_logger;
  // Declared before the work guard, acceptor and sessions that use it, so it is constructed before
  // them and destroyed after them.
  asio::io_context m_io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
  tcp::acceptor m_acceptor;
  std::thread m_io_thread;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stopped{false};
  std::mutex m_mutex;
  std::condition_variable m_subscribers_changed;
  int m_subscribers = 0;
  // Touched only on the network thread.
  std::set<std::shared_ptr<Session>> m_sessions;
};

// One connection: page requests one after another, or, once it asked for "/events", the stream.
class DashboardServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket) : m_server(server), m_stream(std::move(socket)) {}

  void read() {
    // A parser handles a single message, so each request needs a new one. The buffer is kept, as
    // it may already hold the start of the next request.
    m_parser.emplace();
    m_parser->body_limit(k_body_limit);
    m_stream.expires_after(k_header_read_timeout);
    http::async_read(m_stream, m_buffer, *m_parser,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_read(error); });
  }

  // Writes the events the subscriber has not been sent yet.
  void pump() {
    // One write at a time: a second would mix its bytes into the first, and m_pending must stay
    // unchanged while it is being sent. Events that arrive meanwhile are picked up by the pump()
    // call on completion.
    if (!m_subscribed || m_writing || m_closed) return;
    m_pending.clear();
    m_next_event = m_server.m_events->read_from(m_next_event, m_pending);
    if (m_pending.empty()) return;
    m_writing = true;
    asio::async_write(m_stream.socket(), asio::buffer(m_pending),
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        self->m_writing = false;
                        if (error) {
                          self->finish();
                          return;
                        }
                        self->pump();
                      });
  }

  void close() {
    // Reached from failed reads, failed writes and the server's shutdown, so the flag makes sure
    // that a subscriber is counted out only once.
    if (m_closed) return;
    m_closed = true;
    if (m_subscribed) m_server.subscriber_count_changed(-1);
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_stream.socket().close(ignored);
  }

 private:
  void on_read(beast::error_code error) {
    if (error) {
      finish();
      return;
    }
    const auto& request = m_parser->get();
    std::string_view path(request.target().data(), request.target().size());
    if (const auto question = path.find('?'); question != std::string_view::npos) path = path.substr(0, question);
    // Lifts the read deadline, which would otherwise still be running while the answer is written.
    m_stream.expires_never();
    if (path == "/events") {
      subscribe();
      return;
    }
    write_answer(m_server.m_routes(path), request.version(), request.keep_alive(),
                 request.method() == http::verb::head);
  }

  void subscribe() {
    m_subscribed = true;
    m_server.subscriber_count_changed(1);
    auto header = std::make_shared<std::string>(k_event_stream_header);
    // Marks the header as a write in progress, so a pump from a new event cannot send data ahead
    // of it. The handler holds the string because the buffer does not own it.
    m_writing = true;
    asio::async_write(m_stream.socket(), asio::buffer(*header),
                      [self = shared_from_this(), header](beast::error_code error, std::size_t) {
                        self->m_writing = false;
                        if (error) {
                          self->finish();
                          return;
                        }
                        self->watch_for_close();
                        self->pump();
                      });
  }

  // A subscriber sends nothing more; a read ends when the browser closes the stream.
  void watch_for_close() {
    m_stream.socket().async_read_some(asio::buffer(m_discard),
                                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                                        if (error) {
                                          self->finish();
                                          return;
                                        }
                                        self->watch_for_close();
                                      });
  }

  void write_answer(HttpAnswer answer, unsigned version, bool keep_alive, bool head) {
    auto message =
        std::make_shared<http::response<http::string_body>>(static_cast<http::status>(answer.status), version);
    if (!answer.content_type.empty()) message->set(http::field::content_type, answer.content_type);
    if (!answer.location.empty()) message->set(http::field::location, answer.location);
    message->set("X-Content-Type-Options", "nosniff");
    message->body() = std::move(answer.body);
    message->keep_alive(keep_alive);
    message->prepare_payload();
    // Cleared after prepare_payload(), so a HEAD answer still carries the length of the body it
    // leaves out.
    if (head) message->body().clear();
    http::async_write(m_stream, *message, [self = shared_from_this(), message](beast::error_code error, std::size_t) {
      // Once the server is stopping, the connection ends after the current answer even if the
      // client asked to keep it open.
      if (error || !message->keep_alive() || self->m_server.m_stopped) {
        self->finish();
        return;
      }
      self->read();
    });
  }

  void finish() {
    close();
    // The session outlives its removal from the set because the running handler still holds a
    // reference. Erasing it a second time has no effect.
    m_server.m_sessions.erase(shared_from_this());
  }

  Impl& m_server;
  beast::tcp_stream m_stream;
  beast::flat_buffer m_buffer;
  std::optional<http::request_parser<http::string_body>> m_parser;
  bool m_subscribed = false;
  bool m_writing = false;
  bool m_closed = false;
  std::size_t m_next_event = 0;
  std::string m_pending;
  std::array<char, 512> m_discard{};
};

void DashboardServer::Impl::accept() {
  m_acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (error) {
      // operation_aborted means that stop() closed the acceptor, so accepting ends. Other errors
      // are logged and the next connection is awaited.
      if (error != asio::error::operation_aborted && !m_stopped) {
        m_logger.warning("Error from Web dashboard", {{"error", error.message()}});
        accept();
      }
      return;
    }
    // Event subscribers count toward this limit as well as page requests.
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

void DashboardServer::Impl::pump_all() {
  // pump() only starts writes, and their handlers never run inside the call that starts them, so
  // the set does not change during the loop.
  for (const auto& session : m_sessions) session->pump();
}

void DashboardServer::Impl::close_all_sessions() {
  // Emptied first, so the aborted operations that later call finish() find nothing to erase.
  auto sessions = std::move(m_sessions);
  m_sessions.clear();
  for (const auto& session : sessions) session->close();
}

DashboardServer::DashboardServer(std::shared_ptr<EventStream> events, PageRoutes routes, base::Logger& logger)
    : m_impl(std::make_unique<Impl>(std::move(events), std::move(routes), logger)) {}

// Gives subscribers no grace; after an explicit stop() this returns at once.
DashboardServer::~DashboardServer() { (void)m_impl->stop(base::Duration::zero()); }

base::Status DashboardServer::listen(const std::string& host, std::uint16_t port) { return m_impl->listen(host, port); }
std::uint16_t DashboardServer::port() const { return m_impl->port(); }
void DashboardServer::start() { m_impl->start(); }
bool DashboardServer::stop(base::Duration grace) { return m_impl->stop(grace); }

}  // namespace vexa::dashboard

/*
 * Serves HTTPS on a loopback port through one io_context that a single thread runs. The
 * constructor prepares TLS, binds and arms the first accept before it starts that thread. Each
 * accepted socket becomes a Session that goes through handshake, read, respond and write, then
 * back to read while the connection is kept alive. Sessions take their answers from the shared
 * ServerCore and record there what they saw; the test's thread reaches the same tables under its
 * mutex.
 */
#include "support/https_test_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <map>
#include <mutex>
#include <thread>

#include "support/self_signed_certificate.h"

namespace vexa::test_support {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Declaration order is teardown order in reverse: the io_context (and with it every pending
// session) goes before the TLS context and the tables the sessions use.
struct ServerCore {
  CertificatePair certificate = make_self_signed_certificate();
  // Guards routes, counts, targets and client_names, which the serving thread and the test's
  // thread both use.
  mutable std::mutex mutex;
  std::map<std::string, HttpsRoute, std::less<>> routes;
  std::map<std::string, std::size_t, std::less<>> counts;
  std::vector<std::string> targets;
  std::vector<std::string> client_names;

  asio::ssl::context tls{asio::ssl::context::tls_server};
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // Written before the thread starts and not changed afterwards, so port() reads it without the
  // lock.
  std::uint16_t port = 0;
  std::thread thread;

  // Counts the request and picks its answer.
  HttpsRoute answer(std::string_view target) {
    // Without a "?" find gives npos and the whole target is the path. "/a.js?v=2" is counted and
    // looked up as "/a.js" but kept in full in targets; unknown paths are counted too.
    const std::string_view path = target.substr(0, target.find('?'));
    std::lock_guard lock(mutex);
    targets.emplace_back(target);
    ++counts[std::string(path)];
    if (const auto found = routes.find(path); found != routes.end()) return found->second;
    return HttpsRoute{.status = 404, .body = "not found"};
  }

  void accept();
};

// Stays alive through the shared_from_this() copy in its pending handler; once a handler returns
// without starting another operation, the session and its socket go.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, asio::ssl::context& tls, ServerCore& state)
      : m_stream(std::move(socket), tls), m_timer(m_stream.get_executor()), m_state(state) {}

  void start() {
    beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(30));
    m_stream.async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](beast::error_code error) {
      if (error) return;
      self->remember_client_certificate();
      self->read();
    });
  }

 private:
  void read() {
    // The message starts empty for each request, while m_buffer is kept because it may already
    // hold bytes of the next one.
    m_request = {};
    beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(30));
    http::async_read(m_stream, m_buffer, m_request, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return self->shutdown();
      self->respond();
    });
  }

  void respond();

  void remember_client_certificate() {
    // The get0 form takes no reference, so nothing is freed here. It gives null when the client
    // presented no certificate.
    X509* certificate = SSL_get0_peer_certificate(m_stream.native_handle());
    if (certificate == nullptr) return;
    // Zeroed so that a subject without a common name is recorded as an empty string; longer names
    // are cut to 255 bytes.
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
    std::lock_guard lock(m_state.mutex);
    m_state.client_names.emplace_back(name);
  }

  void write() {
    beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(30));
    http::async_write(m_stream, m_response, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return;
      if (self->m_response.keep_alive()) return self->read();
      self->shutdown();
    });
  }

  void shutdown() {
    m_stream.async_shutdown([self = shared_from_this()](beast::error_code) {});
  }

  beast::ssl_stream<beast::tcp_stream> m_stream;
  asio::steady_timer m_timer;
  ServerCore& m_state;
  beast::flat_buffer m_buffer;
  http::request<http::string_body> m_request;
  // A member because async_write uses the message until its handler runs.
  http::response<http::string_body> m_response;
};

void Session::respond() {
  const HttpsRoute route = m_state.answer(std::string_view(m_request.target().data(), m_request.target().size()));
  m_response = {};
  m_response.version(m_request.version());
  m_response.result(route.status);
  m_response.set(http::field::server, "vexa-test");
  m_response.set(http::field::content_type, "application/javascript");
  // set() replaces a field of the same name, so a route can override the Content-Type above.
  for (const auto& [name, value] : route.headers) m_response.set(name, value);
  m_response.body() = route.body;
  m_response.keep_alive(m_request.keep_alive());
  // Needs the final body: "not found" gives a Content-Length of 9.
  m_response.prepare_payload();
  if (route.delay.count() == 0) return write();
  // Waiting on a timer instead of sleeping leaves the only thread free for other sessions.
  m_timer.expires_after(route.delay);
  m_timer.async_wait([self = shared_from_this()](beast::error_code error) {
    if (!error) self->write();
  });
}

void ServerCore::accept() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (error) return;  // the acceptor was closed
    std::make_shared<Session>(std::move(socket), tls, *this)->start();
    accept();
  });
}

}  // namespace

struct HttpsTestServer::State : ServerCore {};

HttpsTestServer::HttpsTestServer(HttpsServerSettings settings) : m_state(std::make_unique<State>()) {
  State& state = *m_state;
  state.tls.use_certificate_chain(asio::buffer(state.certificate.certificate_pem));
  state.tls.use_private_key(asio::buffer(state.certificate.private_key_pem), asio::ssl::context::pem);
  if (!settings.required_client_authority_pem.empty()) {
    state.tls.add_certificate_authority(asio::buffer(settings.required_client_authority_pem));
    // On a server verify_peer alone still admits a client that sends no certificate; the second
    // flag makes that handshake fail.
    state.tls.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
  }
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state.acceptor.open(endpoint.protocol());
  state.acceptor.set_option(asio::socket_base::reuse_address(true));
  state.acceptor.bind(endpoint);
  state.acceptor.listen();
  state.port = state.acceptor.local_endpoint().port();
  // Armed before run(), which would return at once if the io_context had no work.
  state.accept();
  state.thread = std::thread([&state] { state.io.run(); });
}

HttpsTestServer::~HttpsTestServer() {
  // Pending sessions are dropped with the io_context; the acceptor closes with the state.
  State& state = *m_state;
  state.io.stop();
  // Once joined, no handler can touch the state while it is being destroyed.
  state.thread.join();
}

std::uint16_t HttpsTestServer::port() const { return m_state->port; }

std::string HttpsTestServer::base_url() const { return "https://127.0.0.1:" + std::to_string(m_state->port); }

const std::string& HttpsTestServer::ca_pem() const { return m_state->certificate.certificate_pem; }

void HttpsTestServer::set_route(std::string path, HttpsRoute route) {
  std::lock_guard lock(m_state->mutex);
  m_state->routes.insert_or_assign(std::move(path), std::move(route));
}

std::size_t HttpsTestServer::request_count(std::string_view path) const {
  std::lock_guard lock(m_state->mutex);
  const auto found = m_state->counts.find(path);
  return found == m_state->counts.end() ? 0 : found->second;
}

std::vector<std::string> HttpsTestServer::request_targets() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->targets;
}

std::vector<std::string> HttpsTestServer::client_certificate_names() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->client_names;
}

}  // namespace vexa::test_support

/*
 * Opens a WebSocket connection and reports the outcome through one callback. dial() picks the
 * plain or the TLS stream and starts a DialRun, which goes from step to step by completion
 * handlers: resolve, connect, TLS handshake where needed, upgrade. The steps fill one result; an
 * error leads to fail(), success to the end of on_upgraded(), and both leave through finish(). The
 * handlers hold a shared pointer to the run, which is what keeps it alive until then.
 */
#include "websocket/dial.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <cctype>

#include "base/background_work.h"
#include "http/http_request.h"
#include "websocket/beast_connection.h"

namespace vexa::websocket {

namespace {

namespace beast = boost::beast;
namespace asio = boost::asio;
using detail::BeastConnection;
using detail::error_text;

// Compares header names without regard to case, so "set-cookie" equals "Set-Cookie". tolower() is
// undefined for negative character values, hence the casts.
bool same_name(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t index = 0; index < left.size(); ++index) {
    if (std::tolower(static_cast<unsigned char>(left[index])) != std::tolower(static_cast<unsigned char>(right[index])))
      return false;
  }
  return true;
}

// The URL as the cookie jar sees it: a wss connection is as secure as https.
http::ParsedUrl cookie_url(const http::ParsedUrl& url) {
  http::ParsedUrl seen = url;
  seen.scheme = url.scheme == "wss" ? "https" : "http";
  return seen;
}

// Repeated fields stay separate entries, which keeps several Set-Cookie lines apart.
HandshakeResponse response_of(const beast::websocket::response_type& response) {
  HandshakeResponse answer;
  answer.status = static_cast<int>(response.result_int());
  for (const auto& field : response) answer.headers.emplace_back(field.name_string(), field.value());
  answer.body = response.body();
  return answer;
}

// One dial from name resolution to the end of the upgrade, on the io_context's thread.
template <class Stream>
class DialRun : public std::enable_shared_from_this<DialRun<Stream>> {
 public:
  DialRun(asio::io_context& io, std::shared_ptr<const net::Dialer> dialer, DialRequest request,
          std::function<void(DialResult)> done)
      : m_io(io), m_dialer(std::move(dialer)), m_request(std::move(request)), m_done(std::move(done)) {}

  void start(std::shared_ptr<asio::ssl::context> tls_context) {
    m_tls_context = std::move(tls_context);
    const std::string host = m_request.url.host;
    const std::uint16_t port = m_request.url.port;
    if (!m_dialer->may_block(host, port)) {
      auto target = m_dialer->resolve(host, port);
      // The answer is there already, but it is posted so that `done` cannot run inside dial().
      asio::post(m_io, [self = this->shared_from_this(), target = std::move(target)]() mutable {
        self->on_resolved(std::move(target));
      });
      return;
    }
    // The system resolver may take a while: off the worker, back on it with the answer.
    auto guard = asio::make_work_guard(m_io);
    // The guard keeps the io_context's run() from returning while the lookup is the only thing
    // left; without it nothing might be running to take the answer.
    base::run_in_background([self = this->shared_from_this(), host, port, guard = std::move(guard)]() mutable {
      auto target = self->m_dialer->resolve(host, port);
      asio::post(self->m_io, [self, target = std::move(target)]() mutable { self->on_resolved(std::move(target)); });
      guard.reset();
    });
  }

 private:
  void on_resolved(std::expected<net::DialTarget, net::NetworkError> target) {
    if (!target) return fail(target.error().to_error());
    if constexpr (std::is_same_v<Stream, detail::TlsStream>) {
      // The context goes in twice: as a shared pointer the connection keeps, and as the reference
      // the TLS stream is built from.
      m_connection = std::make_shared<BeastConnection<Stream>>(m_dialer, m_tls_context, m_request.control_deadline,
                                                               beast::tcp_stream(m_io), *m_tls_context);
    } else {
      m_connection = std::make_shared<BeastConnection<Stream>>(m_dialer, nullptr, m_request.control_deadline,
                                                               beast::tcp_stream(m_io));
    }
    beast::tcp_stream& tcp = m_connection->tcp();
    boost::system::error_code error;
    const auto address = asio::ip::make_address(target->ip.to_string(), error);
    if (error) return fail("invalid address " + target->ip.to_string());
    const asio::ip::tcp::endpoint endpoint(address, target->port);
    // Opened by hand rather than by the connect, because bind() needs an open socket of the
    // target's address family.
    tcp.socket().open(endpoint.protocol(), error);
    if (error) return fail("couldn't open a socket: " + error_text(error));
    if (const auto& local = m_dialer->settings().local_address) {
      // Port 0 lets the system choose the source port.
      tcp.socket().bind(asio::ip::tcp::endpoint(asio::ip::make_address(local->to_string(), error), 0), error);
      if (error) return fail("couldn't bind to the local address " + local->to_string() + ": " + error_text(error));
    }
    // One deadline runs over the TCP connect and the TLS handshake, until upgrade() turns it off.
    tcp.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_request.handshake_timeout));
    m_target_text = net::join_host_port(target->ip.to_string(), target->port);
    tcp.async_connect(endpoint, [self = this->shared_from_this()](const boost::system::error_code& connected) {
      self->on_connected(connected);
    });
  }

  void on_connected(const boost::system::error_code& error) {
    if (error) return fail("dial tcp " + m_target_text + ": " + error_text(error));
    boost::system::error_code ignored;
    // Recorded as soon as the connect succeeds, so it is in the result even when TLS or the
    // upgrade fails.
    m_result.remote_ip = m_connection->tcp().socket().remote_endpoint(ignored).address().to_string();
    // Sends small frames at once instead of holding them back to be merged with later data.
    m_connection->tcp().socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    if constexpr (std::is_same_v<Stream, detail::TlsStream>) {
      SSL* ssl = m_connection->stream().next_layer().native_handle();
      const std::string& host = m_request.url.host;
      const bool is_address = net::IpAddress::parse(host).has_value();
      // Names get SNI and a name check; addresses are checked against the certificate's IPs.
      if (!is_address) SSL_set_tlsext_host_name(ssl, host.c_str());
      // Borrowed from the SSL object and not to be freed. The name or address has to be set before
      // the handshake, and matters when the context verifies the peer.
      X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl);
      if (is_address)
        X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str());
      else
        X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), host.size());
      m_connection->stream().next_layer().async_handshake(
          asio::ssl::stream_base::client,
          [self = this->shared_from_this()](const boost::system::error_code& shaken) { self->on_tls(shaken); });
    } else {
      upgrade();
    }
  }

  void on_tls(const boost::system::error_code& error) {
    if (error) {
      std::string reason = error_text(error);
      if constexpr (std::is_same_v<Stream, detail::TlsStream>) {
        // A failed certificate check surfaces as a general handshake error; the verify result says
        // what was wrong with the certificate, such as an expired date.
        const long verified = SSL_get_verify_result(m_connection->stream().next_layer().native_handle());
        if (verified != X509_V_OK) reason = X509_verify_cert_error_string(verified);
      }
      return fail("tls: " + reason);
    }
    upgrade();
  }

  void upgrade() {
    auto& stream = m_connection->stream();
    // The tcp_stream's own timer must be off once the WebSocket stream keeps time itself.
    m_connection->tcp().expires_never();
    beast::websocket::stream_base::timeout limits{};
    limits.handshake_timeout =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_request.handshake_timeout);
    // No idle limit and no automatic pings: a quiet connection is left open.
    limits.idle_timeout = beast::websocket::stream_base::none();
    limits.keep_alive_pings = false;
    stream.set_option(limits);
    if (m_request.compression) {
      beast::websocket::permessage_deflate deflate;
      // This only offers the extension; what the server agreed to is read from its answer in
      // on_upgraded().
      deflate.client_enable = true;
      stream.set_option(deflate);
    }
    std::string cookies;
    if (m_request.cookie_jar) {
      for (const auto& [name, value] : m_request.cookie_jar->cookies_for_url(cookie_url(m_request.url))) {
        if (!cookies.empty()) cookies += "; ";
        cookies += name + "=" + value;
      }
    }
    // The decorator is called later, when the request is built, so it owns copies of what it
    // needs.
    stream.set_option(beast::websocket::stream_base::decorator(
        [headers = m_request.headers, subprotocols = m_request.subprotocols,
         cookies = std::move(cookies)](beast::websocket::request_type& request) {
          request.erase(beast::http::field::user_agent);
          // set() replaces: of two entries with one name the later stays, and a non-empty
          // subprotocol list below overrides a Sec-WebSocket-Protocol header given here.
          for (const auto& [name, value] : headers) request.set(name, value);
          if (!subprotocols.empty()) {
            std::string joined;
            for (const std::string& protocol : subprotocols) joined += (joined.empty() ? "" : ", ") + protocol;
            request.set(beast::http::field::sec_websocket_protocol, joined);
          }
          if (!cookies.empty()) {
            // Cookies from the caller's own header come first: "a=1" there and "b=2" from the jar
            // are sent as "a=1; b=2".
            auto existing = request.find(beast::http::field::cookie);
            if (existing != request.end())
              request.set(beast::http::field::cookie, std::string(existing->value()) + "; " + cookies);
            else
              request.set(beast::http::field::cookie, cookies);
          }
        }));
    std::string target = m_request.url.path;
    // "/feed" with the query "v=1" is requested as "/feed?v=1"; an empty query adds no question
    // mark.
    if (!m_request.url.query.empty()) target += "?" + m_request.url.query;
    stream.async_handshake(
        m_response, m_request.url.authority(), target,
        [self = this->shared_from_this()](const boost::system::error_code& error) { self->on_upgraded(error); });
  }

  void on_upgraded(const boost::system::error_code& error) {
    if (m_response.result_int() != 0) {
      m_result.response = response_of(m_response);
      // Done before the error is looked at, so cookies set by a refused upgrade reach the jar as
      // well.
      if (m_request.cookie_jar) {
        std::vector<std::string> set_cookies;
        for (const auto& [name, value] : m_result.response->headers)
          if (same_name(name, "Set-Cookie")) set_cookies.push_back(value);
        if (!set_cookies.empty())
          m_request.cookie_jar->set_cookies_from_headers(cookie_url(m_request.url), set_cookies);
      }
    }
    if (error) {
      // A refusal gets its status into the message, such as 403; other handshake failures keep the
      // library's text.
      if (error == beast::websocket::error::upgrade_declined && m_result.response)
        return fail("the server refused the WebSocket upgrade with status " +
                    std::to_string(m_result.response->status));
      return fail("websocket handshake: " + error_text(error));
    }
    m_result.subprotocol = m_result.response->header("Sec-WebSocket-Protocol");
    m_result.extensions = m_result.response->header("Sec-WebSocket-Extensions");
    // The handshake's time limit now bounds the closing handshake.
    beast::websocket::stream_base::timeout limits{};
    limits.handshake_timeout =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_request.control_deadline);
    limits.idle_timeout = beast::websocket::stream_base::none();
    limits.keep_alive_pings = false;
    m_connection->stream().set_option(limits);
    // Takes in the bytes of TLS and the upgrade now instead of at the first read or write.
    m_connection->count_bytes();
    m_result.connection = m_connection;
    finish();
  }

  void fail(std::string message) { fail(base::Error(std::move(message))); }
  void fail(base::Error error) {
    m_result.error = std::move(error);
    // Counts the bytes used so far and closes the socket; there is no connection yet when
    // resolving failed.
    if (m_connection) m_connection->shut_down();
    finish();
  }
  void finish() {
    auto done = std::move(m_done);
    done(std::move(m_result));
  }

  asio::io_context& m_io;
  std::shared_ptr<const net::Dialer> m_dialer;
  DialRequest m_request;
  std::function<void(DialResult)> m_done;
  std::shared_ptr<asio::ssl::context> m_tls_context;
  std::shared_ptr<BeastConnection<Stream>> m_connection;
  beast::websocket::response_type m_response;
  std::string m_target_text;
  DialResult m_result;
};

}  // namespace

std::string HandshakeResponse::header(std::string_view name) const {
  std::string joined;
  for (const auto& [key, value] : headers) {
    if (!same_name(key, name)) continue;
    // The test is on the text so far, so an empty first value adds no separator: "" and "a" give
    // "a", while "a" and "b" give "a, b".
    if (!joined.empty()) joined += ", ";
    joined += value;
  }
  return joined;
}

void dial(asio::io_context& io, std::shared_ptr<const net::Dialer> dialer, std::shared_ptr<TlsContexts> tls_contexts,
          DialRequest request, std::function<void(DialResult)> done) {
  if (request.url.scheme == "wss") {
    auto context = tls_contexts ? tls_contexts->for_host(request.url.host)
                                : base::Result<std::shared_ptr<asio::ssl::context>>(base::fail("no TLS settings"));
    if (!context) {
      // Posted, not called directly, for the same reason as in start(): `done` must not run inside
      // this call.
      asio::post(io, [done = std::move(done), error = context.error()]() mutable {
        DialResult result;
        result.error = std::move(error);
        done(std::move(result));
      });
      return;
    }
    // The temporary pointer ends with this statement; from then on the run lives by the copies its
    // handlers captured in start().
    std::make_shared<DialRun<detail::TlsStream>>(io, std::move(dialer), std::move(request), std::move(done))
        ->start(std::move(*context));
    return;
  }
  std::make_shared<DialRun<detail::PlainStream>>(io, std::move(dialer), std::move(request), std::move(done))
      ->start(nullptr);
}

}  // namespace vexa::websocket

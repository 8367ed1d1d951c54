/*
 * Sends one HTTP/1.1 POST and blocks until the exchange has ended. parse_http_address() splits the
 * URL into the parts http_post() needs for the name lookup and the request. http_post() runs its
 * own event loop for each call: connect, write and read are chained handlers, and whichever ends
 * the chain stores its outcome in `result`, which is examined once the loop is done.
 */
#include "log/http_post.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>

#include "base/message_format.h"

namespace vexa::log {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

base::Result<HttpAddress> parse_http_address(std::string_view url) {
  constexpr std::string_view k_scheme = "http://";
  if (!url.starts_with(k_scheme)) {
    return base::fail(base::format_message("unsupported push address %q: only http:// addresses are supported", url));
  }
  std::string_view rest = url.substr(k_scheme.size());
  const std::size_t path_start = rest.find('/');
  std::string_view authority = rest.substr(0, path_start);
  HttpAddress address;
  address.url = std::string(url);
  address.target = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
  std::size_t colon = authority.rfind(':');
  if (authority.starts_with('[')) {
    // "[::1]:3100": the port follows the closing bracket.
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return base::fail(base::format_message("invalid push address %q", url));
    address.host = std::string(authority.substr(1, close - 1));
    // In `[::1]:3100` the bracket closes at 4, so the host is `::1`, the colon is at 5 and the
    // port is `3100`. The colon found by rfind cannot be used for a bare `[::1]`, where it belongs
    // to the address.
    colon = close + 1 < authority.size() && authority[close + 1] == ':' ? close + 1 : std::string_view::npos;
  } else {
    address.host = std::string(authority.substr(0, colon));
  }
  address.port = colon == std::string_view::npos ? "80" : std::string(authority.substr(colon + 1));
  // An authority of `:80` has no host and `host:` has no port; both are refused, as the default of
  // 80 applies only when there is no port colon.
  if (address.host.empty() || address.port.empty()) {
    return base::fail(base::format_message("invalid push address %q", url));
  }
  return address;
}

base::Result<HttpReply> http_post(const HttpAddress& address, const HttpHeaders& headers, std::string body,
                                  std::chrono::nanoseconds timeout) {
  asio::io_context io;
  auto failure = [&](std::string_view reason) {
    return base::fail(base::format_message("Post %q: %s", address.url, reason));
  };

  boost::system::error_code error;
  tcp::resolver resolver(io);
  const auto endpoints = resolver.resolve(address.host, address.port, error);
  if (error) return failure(error.message());

  http::request<http::string_body> request{http::verb::post, address.target, 11};
  request.set(http::field::host, address.host + ":" + address.port);
  request.set(http::field::content_type, "application/json");
  for (const auto& [name, value] : headers) request.insert(name, value);
  request.body() = std::move(body);
  // Sets Content-Length from the body, so it has to come after the body is in place.
  request.prepare_payload();

  beast::tcp_stream stream(io);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  std::optional<boost::system::error_code> result;
  // One deadline for the whole exchange: the stream's expiry is a point in time.
  stream.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
  // The handlers hold references to locals of this function; that works because io.run() below
  // returns only after the last handler has finished.
  stream.async_connect(endpoints, [&](boost::system::error_code connected, const tcp::endpoint&) {
    if (connected) {
      result = connected;
      return;
    }
    http::async_write(stream, request, [&](boost::system::error_code written, std::size_t) {
      if (written) {
        result = written;
        return;
      }
      http::async_read(stream, buffer, response, [&](boost::system::error_code read, std::size_t) { result = read; });
    });
  });
  io.run();
  stream.socket().shutdown(tcp::socket::shutdown_both, error);
  if (!result) return failure("no reply");
  // Beast reports an expired deadline with this error from whichever step was running.
  if (*result == beast::error::timeout) return failure("timed out");
  if (*result) return failure(result->message());
  return HttpReply{static_cast<int>(response.result_int()), std::move(response.body())};
}

}  // namespace vexa::log

/*
 * Performs one blocking HTTP exchange per call and reports transport failures as error values.
 * create() splits the address once, so later calls use the stored host and port. call() builds the
 * target and does the logging, send() connects, writes, reads and maps the status, and metrics()
 * parses the body that call() returns. Each call opens its own connection, so calls share nothing
 * but these fixed fields and the logger.
 */
#include "api/api_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "api/control_server.h"
#include "base/message_format.h"

namespace vexa::api {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

}  // namespace

base::Result<ApiClient> ApiClient::create(const std::string& address, base::Logger* logger) {
  auto host_port = split_host_port(address);
  if (!host_port)
    return base::fail(base::format_message("parse %q: %s", "http://" + address, host_port.error().message()));
  std::string host = host_port->first.empty() ? std::string("localhost") : host_port->first;
  return ApiClient(std::move(host), host_port->second, "http://" + address, logger);
}

base::Result<std::string> ApiClient::call(std::string_view method, std::string_view relative_url,
                                          const std::optional<std::string>& body) const {
  const std::string target =
      relative_url.starts_with("/") ? std::string(relative_url) : "/" + std::string(relative_url);
  const std::string url = m_base_url + target;
  if (m_logger != nullptr) m_logger->debug(base::format_message("[REST API] Making a %s request to '%s'", method, url));
  auto answer = send(method, url, target, body);
  if (!answer && m_logger != nullptr) m_logger->error("[REST API] Error", {{"error", answer.error().message()}});
  return answer;
}

base::Result<std::string> ApiClient::send(std::string_view method, const std::string& url, std::string_view target,
                                          const std::optional<std::string>& body) const {
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code error;
  tcp::resolver resolver(io);
  const auto endpoints = resolver.resolve(m_host, std::to_string(m_port), error);
  // Captures the error code by reference, so each use reports whatever the step just before it
  // stored there.
  auto request_error = [&](std::string_view stage) {
    return base::fail(base::format_message("%s %q: %s %s:%d: %s", method, url, stage, m_host, m_port, error.message()));
  };
  if (error) return request_error("lookup");
  stream.connect(endpoints, error);
  if (error) return request_error("dial tcp");

  http::request<http::string_body> request(http::string_to_verb(beast::string_view(method.data(), method.size())),
                                           beast::string_view(target.data(), target.size()), 11);
  request.set(http::field::host, m_host + ":" + std::to_string(m_port));
  // The stream lives only for this call, so the server is told to close instead of waiting for
  // another request.
  request.keep_alive(false);
  if (body) {
    request.set(http::field::content_type, "application/json");
    request.body() = *body;
  }
  // Must follow the body, because Content-Length is derived from it.
  request.prepare_payload();
  http::write(stream, request, error);
  if (error) return request_error("write tcp");
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  http::read(stream, buffer, parser, error);
  if (error) return request_error("read tcp");
  // The answer is already complete here, so the result of the shutdown is not checked.
  stream.socket().shutdown(tcp::socket::shutdown_both, error);
  const auto& response = parser.get();
  std::string text = response.body();
  // Only 400 and up fail; a 302 returns its own body, since redirects are not followed.
  if (response.result_int() > 399) {
    auto described = error_document_text(text);
    if (!described) return base::fail(described.error());
    return base::fail(*described);
  }
  return text;
}

base::Result<std::vector<MetricAttributes>> ApiClient::metrics() const {
  auto body = call("GET", "/v1/metrics");
  if (!body) return base::fail(body.error());
  return parse_metric_list_document(*body);
}

}  // namespace vexa::api

/*
 * Sends line-protocol text to InfluxDB as HTTP POST requests or UDP datagrams and reports failures
 * as values with a kind and a message. The HTTP calls share one path: a base request carries the
 * address, timeout and credentials, the caller adds a header and body, and exchange() turns the
 * answer into a result. The UDP socket is resolved and connected when its transport is made, so a
 * write just splits and sends.
 */
#include "output/influxdb/influxdb_transport.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/message_format.h"
#include "http/blocking_http_client.h"

namespace vexa::output {

namespace {

// Percent-encodes every other byte, so a value cannot end its parameter or start a new one: "a&b
// c" becomes "a%26b%20c". Bytes are read as unsigned because std::isalnum and the table index need
// non-negative numbers.
void append_query_value(std::string& out, std::string_view text) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  for (unsigned char character : text) {
    if (std::isalnum(character) || character == '-' || character == '_' || character == '.' || character == '~') {
      out.push_back(static_cast<char>(character));
    } else {
      out.push_back('%');
      out.push_back(k_hex[character >> 4]);
      out.push_back(k_hex[character & 0x0f]);
    }
  }
}

// An empty value adds no parameter at all, so whichever one is written first must get the '?':
// with no retention, "/write" grows to "/write?db=load&precision=ms". Values are encoded, so a '?'
// inside one cannot be taken for the separator.
void append_parameter(std::string& out, std::string_view name, std::string_view value) {
  if (value.empty()) return;
  out.push_back(out.find('?') == std::string::npos ? '?' : '&');
  out.append(name);
  out.push_back('=');
  append_query_value(out, value);
}

http::BlockingRequest base_request(const InfluxHttpSettings& settings, std::string path) {
  http::BlockingRequest request;
  request.method = "POST";
  request.url = settings.address + std::move(path);
  request.verify_tls = settings.verify_tls;
  request.timeout = settings.timeout;
  request.max_body_bytes = std::size_t{1} << 20;
  // Either a username or a password is enough to send the header; the colon stays in both cases
  // because Basic authentication splits on it.
  if (!settings.username.empty() || !settings.password.empty()) {
    const std::string credentials = settings.username + ":" + settings.password;
    request.headers.emplace_back(
        "Authorization",
        "Basic " + base::encode_base64(
                       std::span(reinterpret_cast<const std::uint8_t*>(credentials.data()), credentials.size())));
  }
  return request;
}

// The server's own reason from its JSON answer, else the start of the body.
std::string answer_text(const http::BlockingResponse& response) {
  // With exceptions off, text that is not JSON parses to a discarded value, for which is_object()
  // is false, so an HTML error page falls through to its first 200 bytes.
  const auto parsed = nlohmann::json::parse(response.body, nullptr, false);
  if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string()) {
    return parsed["error"].get<std::string>();
  }
  return response.body.substr(0, 200);
}

// The kind holds just the status and the server's text goes into the message, so two 500 answers
// with different reasons still share the kind "HTTP 500".
InfluxWriteResult exchange(http::BlockingHttpClient& client, const http::BlockingRequest& request) {
  auto response = client.exchange(request);
  if (!response) return InfluxWriteFailure{"connection", response.error().message()};
  if (response->status >= 200 && response->status < 300) return std::nullopt;
  return InfluxWriteFailure{base::format_message("HTTP %d", response->status),
                            base::format_message("status %d: %s", response->status, answer_text(*response))};
}

// The URL and headers are built once and each write swaps the body in the shared request, so one
// instance must not be used by two threads at once.
class HttpTransport final : public InfluxTransport {
 public:
  explicit HttpTransport(const InfluxHttpSettings& settings) {
    std::string path = "/write";
    append_parameter(path, "db", settings.database);
    append_parameter(path, "rp", settings.retention);
    append_parameter(path, "precision", settings.precision);
    append_parameter(path, "consistency", settings.consistency);
    m_request = base_request(settings, std::move(path));
    m_request.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  }

  InfluxWriteResult write(const std::string& body) override {
    m_request.body = body;
    InfluxWriteResult result = exchange(m_client, m_request);
    m_request.body.clear();
    return result;
  }

 private:
  http::BlockingHttpClient m_client;
  http::BlockingRequest m_request;
};

class UdpTransport final : public InfluxTransport {
 public:
  UdpTransport(int socket, std::size_t payload_size) : m_socket(socket), m_payload_size(payload_size) {}
  ~UdpTransport() override { ::close(m_socket); }

  InfluxWriteResult write(const std::string& body) override {
    std::string_view rest = body;
    while (!rest.empty()) {
      // Whole lines up to the payload size; a longer line goes alone.
      std::size_t length = 0;
      // With a payload size of 512 and three lines of 200 bytes, the length grows to 200, then
      // 400; the third line would make it 600, so 400 bytes are sent and the last 200 go in the
      // next datagram. A first line of 700 bytes is still taken because the length is 0 at that
      // point, which also guarantees progress.
      while (length < rest.size()) {
        const auto line_end = rest.find('\n', length);
        const std::size_t next = line_end == std::string_view::npos ? rest.size() : line_end + 1;
        if (length > 0 && next > m_payload_size) break;
        length = next;
      }
      if (::send(m_socket, rest.data(), length, 0) < 0) {
        return InfluxWriteFailure{"UDP",
                                  base::format_message("sending a UDP datagram failed: %s", std::strerror(errno))};
      }
      rest.remove_prefix(length);
    }
    return std::nullopt;
  }

 private:
  int m_socket;
  std::size_t m_payload_size;
};

}  // namespace

std::string create_database_statement(std::string_view database) {
  std::string statement = "CREATE DATABASE \"";
  for (char character : database) {
    if (character == '"' || character == '\\') statement.push_back('\\');
    statement.push_back(character);
  }
  statement.push_back('"');
  return statement;
}

std::unique_ptr<InfluxTransport> make_influx_http_transport(const InfluxHttpSettings& settings) {
  return std::make_unique<HttpTransport>(settings);
}

// The statement travels as the form field "q", encoded like a URL value so that a '&' in the
// database name stays inside the field.
InfluxWriteResult create_influx_database(const InfluxHttpSettings& settings) {
  http::BlockingRequest request = base_request(settings, "/query");
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = "q=";
  append_query_value(request.body, create_database_statement(settings.database));
  http::BlockingHttpClient client;
  InfluxWriteResult result = exchange(client, request);
  if (result) return result;
  return std::nullopt;
}

base::Result<std::unique_ptr<InfluxTransport>> make_influx_udp_transport(std::string_view address,
                                                                         std::size_t payload_size) {
  // Splitting at the last colon keeps an IPv6 address whole: "[::1]:8089" gives the host "[::1]"
  // and the port "8089". The brackets then come off because getaddrinfo() expects the bare "::1".
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return base::fail(base::format_message("the UDP address %q has no port", address));
  }
  std::string host(address.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port(address.substr(colon + 1));
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (const int code = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); code != 0) {
    return base::fail(base::format_message("couldn't resolve the UDP address %q: %s", address, ::gai_strerror(code)));
  }
  int socket = -1;
  // Keeps the first candidate that connects. Connecting a UDP socket sends nothing; it fixes the
  // peer so that send() needs no address. A failed connect resets the socket to -1, which is how
  // the check after the loop knows that no candidate worked.
  for (addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    socket = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
    if (socket < 0) continue;
    if (::connect(socket, candidate->ai_addr, candidate->ai_addrlen) == 0) break;
    ::close(socket);
    socket = -1;
  }
  ::freeaddrinfo(found);
  if (socket < 0) return base::fail(base::format_message("couldn't open a UDP socket to %q", address));
  return std::unique_ptr<InfluxTransport>(std::make_unique<UdpTransport>(socket, payload_size));
}

}  // namespace vexa::output

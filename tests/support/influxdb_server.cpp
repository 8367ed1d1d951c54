/*
 * Runs a real influxd for a test and talks to it over a small blocking HTTP client. The
 * constructor makes a temporary folder, picks ports, writes the configuration and then starts the
 * daemon, whose readiness check is a GET of /ping through loopback_http(). Queries take the same
 * route and pick their values out of the JSON answer. The two loopback helpers keep no state and
 * serve other test servers as well.
 */
#include "support/influxdb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vexa::test_support {

namespace {

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// Sends one request and reads until the server closes the connection, which HTTP/1.0 without
// keep-alive makes it do after the answer; the answer's own Content-Length is not looked at. The
// socket has no timeout, so a silent server blocks the caller.
LoopbackAnswer loopback_http(std::uint16_t port, const std::string& method, const std::string& target,
                             const std::string& body, const std::string& content_type) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) throw std::runtime_error("socket failed");
  const sockaddr_in address = loopback_address(port);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    throw std::runtime_error("connecting to 127.0.0.1:" + std::to_string(port) + " failed");
  }
  std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  if (!content_type.empty()) request += "Content-Type: " + content_type + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  for (std::size_t sent = 0; sent < request.size();) {
    // send() may take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error instead of a SIGPIPE that would end the test process.
    const ssize_t count = ::send(socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) break;
    sent += static_cast<std::size_t>(count);
  }
  std::string answer;
  char chunk[8192];
  while (true) {
    const ssize_t count = ::recv(socket, chunk, sizeof chunk, 0);
    if (count <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(count));
  }
  ::close(socket);
  LoopbackAnswer parsed;
  const auto space = answer.find(' ');
  // In "HTTP/1.0 204 No Content" the first space is at index 8 and atoi reads 204 up to the next
  // one. An answer with no space leaves the status 0.
  if (space != std::string::npos) parsed.status = std::atoi(answer.c_str() + space + 1);
  const auto head_end = answer.find("\r\n\r\n");
  if (head_end != std::string::npos) parsed.body = answer.substr(head_end + 4);
  return parsed;
}

// Binds to port 0 so that the system picks a port, then reads it back with getsockname(). The
// socket is closed before returning, so the port is not reserved and should be used soon.
std::uint16_t free_loopback_port(bool udp) {
  const int socket = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  if (socket < 0 || ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (socket >= 0) ::close(socket);
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  ::close(socket);
  return ntohs(address.sin_port);
}

bool InfluxdbServer::available() { return ::access("/usr/bin/influxd", X_OK) == 0; }

InfluxdbServer::InfluxdbServer() {
  // A writable array, because mkdtemp() replaces the X characters in place.
  char pattern[] = "/tmp/vexa-influxdb-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_directory = pattern;
  m_http_port = free_loopback_port();
  m_udp_port = free_loopback_port(true);
  const std::uint16_t rpc_port = free_loopback_port();
  const std::string folder = m_directory.string();
  {
    // The enclosing block closes the stream, so the whole configuration is on disk before influxd
    // reads it.
    std::ofstream config(m_directory / "influxdb.conf");
    config << "reporting-disabled = true\n"
           << "bind-address = \"127.0.0.1:" << rpc_port << "\"\n"
           << "[meta]\n  dir = \"" << folder << "/meta\"\n"
           << "[data]\n  dir = \"" << folder << "/data\"\n  wal-dir = \"" << folder << "/wal\"\n"
           << "  query-log-enabled = false\n"
           << "[http]\n  enabled = true\n  bind-address = \"127.0.0.1:" << m_http_port << "\"\n"
           << "  log-enabled = false\n"
           << "[[udp]]\n  enabled = true\n  bind-address = \"127.0.0.1:" << m_udp_port << "\"\n"
           << "  database = \"" << udp_database() << "\"\n  batch-size = 100\n  batch-timeout = \"20ms\"\n"
           << "[monitor]\n  store-enabled = false\n"
           << "[continuous_queries]\n  enabled = false\n";
  }
  const std::string config_path = (m_directory / "influxdb.conf").string();
  const std::string log_path = (m_directory / "influxd.log").string();
  try {
    m_process.emplace(std::vector<std::string>{"/usr/bin/influxd", "-config", config_path}, log_path,
                      [this] { return loopback_http(m_http_port, "GET", "/ping").status == 204; });
  } catch (...) {
    // The destructor does not run when the constructor throws, so the process and folder are
    // cleaned up here.
    shut_down();
    throw;
  }
}

InfluxdbServer::~InfluxdbServer() { shut_down(); }

// Ends the process before removing the folder it writes to. Clearing the path makes a second call
// harmless, and the error_code overload reports a failed removal without throwing, as a destructor
// needs.
void InfluxdbServer::shut_down() {
  m_process.reset();
  if (!m_directory.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_directory, ignored);
    m_directory.clear();
  }
}

std::string InfluxdbServer::url() const { return "http://127.0.0.1:" + std::to_string(m_http_port); }

nlohmann::json InfluxdbServer::query(const std::string& database, const std::string& statement) const {
  std::string target = "/query";
  if (!database.empty()) target += "?db=" + percent_encode_value(database);
  // Encoded because a bare "&" or "+" in the statement would change the meaning of the form body.
  const LoopbackAnswer answer = loopback_http(m_http_port, "POST", target, "q=" + percent_encode_value(statement),
                                              "application/x-www-form-urlencoded");
  // With exceptions off, a body that is not JSON gives a discarded value. The HTTP status is not
  // checked.
  return nlohmann::json::parse(answer.body, nullptr, false);
}

// For {"results":[{"series":[{"values":[[0,42]]}]}]} column 1 gives 42; column 0 is the time. A
// row that is too short or a value that is not a number also gives -1.
double InfluxdbServer::query_number(const std::string& database, const std::string& statement,
                                    std::size_t column) const {
  const nlohmann::json answer = query(database, statement);
  const auto& results = answer.value("results", nlohmann::json::array());
  if (results.empty() || !results[0].contains("series")) return -1;
  const auto& values = results[0]["series"][0]["values"];
  if (values.empty() || values[0].size() <= column || !values[0][column].is_number()) return -1;
  return values[0][column].get<double>();
}

std::vector<std::string> InfluxdbServer::databases() const {
  std::vector<std::string> names;
  const nlohmann::json answer = query("", "SHOW DATABASES");
  const auto& results = answer.value("results", nlohmann::json::array());
  if (results.empty() || !results[0].contains("series")) return names;
  // Each row is a list of one name, such as ["udp_results"].
  for (const auto& row : results[0]["series"][0]["values"]) names.push_back(row[0].get<std::string>());
  return names;
}

}  // namespace vexa::test_support

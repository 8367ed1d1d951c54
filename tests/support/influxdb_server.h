#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/daemon_process.h"

namespace vexa::test_support {

// Status and body of a plain HTTP/1.0 exchange with a server on 127.0.0.1.
struct LoopbackAnswer {
  int status = 0;
  std::string body;
};
// Throws std::runtime_error when the connection fails.
LoopbackAnswer loopback_http(std::uint16_t port, const std::string& method, const std::string& target,
                             const std::string& body = {}, const std::string& content_type = {});
// A port on 127.0.0.1 that was free a moment ago (TCP, or UDP with `udp`).
std::uint16_t free_loopback_port(bool udp = false);

// Debian's InfluxDB 1.x server (influxd) on free ports of 127.0.0.1, with its data, meta and WAL
// folders and its configuration in a fresh temporary folder: an HTTP listener and a UDP listener
// writing into udp_database(). Stopped by its process id and the folder removed at destruction.
class InfluxdbServer {
 public:
  // Throws std::runtime_error when influxd does not start or answer /ping within 30 seconds.
  InfluxdbServer();
  ~InfluxdbServer();
  InfluxdbServer(const InfluxdbServer&) = delete;
  InfluxdbServer& operator=(const InfluxdbServer&) = delete;

  static bool available();
  std::uint16_t http_port() const { return m_http_port; }
  std::uint16_t udp_port() const { return m_udp_port; }
  // "http://127.0.0.1:PORT".
  std::string url() const;
  static std::string udp_database() { return "udp_results"; }
  // An InfluxQL statement through /query (POST, so that it may change things); the JSON answer.
  nlohmann::json query(const std::string& database, const std::string& statement) const;
  // The single number a "SELECT count(...)" style statement returns (column 1 of the first row),
  // or -1 when the answer has no rows.
  double query_number(const std::string& database, const std::string& statement, std::size_t column = 1) const;
  // Names of the server's databases.
  std::vector<std::string> databases() const;

 private:
  void shut_down();

  std::filesystem::path m_directory;
  std::optional<DaemonProcess> m_process;
  std::uint16_t m_http_port = 0;
  std::uint16_t m_udp_port = 0;
};

}  // namespace vexa::test_support

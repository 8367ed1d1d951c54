#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/daemon_process.h"

namespace vexa::test_support {

// Debian's Prometheus server on a free port of 127.0.0.1 with its remote-write receiver and native
// histograms enabled, no scrape targets, and its storage in a fresh temporary folder. Stopped by its
// process id and the folder removed at destruction.
class PrometheusServer {
 public:
  // Throws std::runtime_error when prometheus does not start or get ready within 30 seconds.
  PrometheusServer();
  ~PrometheusServer();
  PrometheusServer(const PrometheusServer&) = delete;
  PrometheusServer& operator=(const PrometheusServer&) = delete;

  static bool available();
  std::uint16_t port() const { return m_port; }
  // "http://127.0.0.1:PORT/api/v1/write".
  std::string write_url() const;
  // A PromQL instant query at the given time (Unix seconds); the "result" list of the answer.
  nlohmann::json query(const std::string& promql, double at_seconds) const;
  // The value of the single series a query returns, or NaN when it returns none.
  double query_value(const std::string& promql, double at_seconds) const;

 private:
  void shut_down();

  std::filesystem::path m_directory;
  std::optional<DaemonProcess> m_process;
  std::uint16_t m_port = 0;
};

}  // namespace vexa::test_support

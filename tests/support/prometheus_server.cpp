/*
 * Runs a real Prometheus for a test, fills it only through remote write and reads it back with
 * instant queries. The constructor prepares folder, port and configuration before starting the
 * daemon, and waits on /-/ready; HTTP goes through loopback_http() from the InfluxDB support code.
 */
#include "support/prometheus_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <thread>

#include "support/influxdb_server.h"

namespace vexa::test_support {

bool PrometheusServer::available() { return ::access("/usr/bin/prometheus", X_OK) == 0; }

PrometheusServer::PrometheusServer() {
  char pattern[] = "/tmp/vexa-prometheus-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_directory = pattern;
  m_port = free_loopback_port();
  { std::ofstream(m_directory / "prometheus.yml") << "global:\n  scrape_interval: 1h\n"; }
  const std::string config = "--config.file=" + (m_directory / "prometheus.yml").string();
  const std::string storage = "--storage.tsdb.path=" + (m_directory / "data").string();
  const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(m_port);
  const std::string log_path = (m_directory / "prometheus.log").string();
  try {
    m_process.emplace(
        std::vector<std::string>{"/usr/bin/prometheus", config, storage, listen, "--web.enable-remote-write-receiver",
                                 "--enable-feature=native-histograms", "--log.level=warn"},
        log_path, [this] { return loopback_http(m_port, "GET", "/-/ready").status == 200; });
  } catch (...) {
    // A throwing constructor gets no destructor call, so the cleanup is done by hand.
    shut_down();
    throw;
  }
}

PrometheusServer::~PrometheusServer() { shut_down(); }

// The process goes first, since it still writes to the folder; an emptied path marks the work as
// done.
void PrometheusServer::shut_down() {
  m_process.reset();
  if (!m_directory.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_directory, ignored);
    m_directory.clear();
  }
}

std::string PrometheusServer::write_url() const {
  return "http://127.0.0.1:" + std::to_string(m_port) + "/api/v1/write";
}

nlohmann::json PrometheusServer::query(const std::string& promql, double at_seconds) const {
  // to_string() writes six decimals, so 1700000000.5 is sent as 1700000000.500000.
  const std::string body = "query=" + percent_encode_value(promql) + "&time=" + std::to_string(at_seconds);
  const LoopbackAnswer answer =
      loopback_http(m_port, "POST", "/api/v1/query", body, "application/x-www-form-urlencoded");
  const auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
  // A body that is not JSON or carries no data becomes an empty list, which query_value() turns
  // into NaN.
  if (parsed.is_discarded() || !parsed.contains("data")) return nlohmann::json::array();
  return parsed["data"]["result"];
}

// Several series give NaN as well, and so does a scalar expression, whose result is the
// two-element list [time, text].
double PrometheusServer::query_value(const std::string& promql, double at_seconds) const {
  const nlohmann::json result = query(promql, at_seconds);
  if (!result.is_array() || result.size() != 1) return std::numeric_limits<double>::quiet_NaN();
  // A sample looks like [1700000000,"3.5"]: the number comes as text, which also lets stod() read
  // "NaN" and "+Inf".
  return std::stod(result[0]["value"][1].get<std::string>());
}

}  // namespace vexa::test_support

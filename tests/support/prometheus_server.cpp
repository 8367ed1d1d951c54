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

namespace {

bool is_running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

std::string encode_query_value(const std::string& text) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char character : text) {
    if (std::isalnum(character) || character == '-' || character == '_' || character == '.') {
      out.push_back(static_cast<char>(character));
    } else {
      out.push_back('%');
      out.push_back(k_hex[character >> 4]);
      out.push_back(k_hex[character & 0x0f]);
    }
  }
  return out;
}

}  // namespace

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
  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    ::execl("/usr/bin/prometheus", "prometheus", config.c_str(), storage.c_str(), listen.c_str(),
            "--web.enable-remote-write-receiver", "--enable-feature=native-histograms", "--log.level=warn",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!is_running(m_pid)) break;
    try {
      if (loopback_http(m_port, "GET", "/-/ready").status == 200) return;
    } catch (const std::runtime_error&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::ifstream log(log_path);
  const std::string log_text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  shut_down();
  throw std::runtime_error("prometheus did not start: " + log_text.substr(0, 2000));
}

PrometheusServer::~PrometheusServer() { shut_down(); }

void PrometheusServer::shut_down() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (is_running(m_pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (is_running(m_pid)) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    m_pid = 0;
  }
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
  const std::string body = "query=" + encode_query_value(promql) + "&time=" + std::to_string(at_seconds);
  const LoopbackAnswer answer =
      loopback_http(m_port, "POST", "/api/v1/query", body, "application/x-www-form-urlencoded");
  const auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("data")) return nlohmann::json::array();
  return parsed["data"]["result"];
}

double PrometheusServer::query_value(const std::string& promql, double at_seconds) const {
  const nlohmann::json result = query(promql, at_seconds);
  if (!result.is_array() || result.size() != 1) return std::numeric_limits<double>::quiet_NaN();
  return std::stod(result[0]["value"][1].get<std::string>());
}

}  // namespace vexa::test_support

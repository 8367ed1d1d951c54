#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/blocking_http_client.h"
#include "output/prometheus/prometheus_series.h"
#include "output/prometheus/sigv4.h"

namespace vexa::output {

// The series as a remote-write WriteRequest message, snappy-compressed (block format).
base::Result<std::string> encode_write_request(const std::vector<PromSeries>& series);

// Where and how write requests go.
struct RemoteWriteSettings {
  std::string url;
  // Authorization and the configured headers; never logged.
  std::vector<std::pair<std::string, std::string>> headers;
  bool verify_tls = true;
  std::string client_certificate_pem;
  std::string client_key_pem;
  std::chrono::milliseconds timeout{std::chrono::seconds(5)};
  // Requests are signed for the "aps" service when set.
  std::optional<SigV4Credentials> sigv4;
};

// Why a send failed: `kind` groups failures logged once ("connection", "HTTP 500").
struct RemoteWriteFailure {
  std::string kind;
  base::Error error;
};

// Posts write requests on the calling thread, keeping its connection between them.
class RemoteWriteClient {
 public:
  explicit RemoteWriteClient(RemoteWriteSettings settings) : m_settings(std::move(settings)) {}
  // Nothing when the server answered 2xx.
  std::optional<RemoteWriteFailure> store(const std::vector<PromSeries>& series);

 private:
  RemoteWriteSettings m_settings;
  http::BlockingHttpClient m_client;
};

}  // namespace vexa::output

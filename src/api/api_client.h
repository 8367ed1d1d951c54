#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/documents.h"
#include "base/error.h"
#include "base/logger.h"

namespace vexa::api {

// A small client of a running test's control API, over plain HTTP/1.1 without a timeout.
class ApiClient {
 public:
  // The base URL is "http://" + address; a malformed address is the error. The logger may be null.
  static base::Result<ApiClient> create(const std::string& address, base::Logger* logger = nullptr);

  const std::string& base_url() const { return m_base_url; }

  // Sends the request and returns the answer's body. An answer above 399 becomes the error of its
  // error document ("title: detail"), or the parse error when the body is not one.
  base::Result<std::string> call(std::string_view method, std::string_view relative_url,
                                 const std::optional<std::string>& body = std::nullopt) const;

  // GET /v1/metrics.
  base::Result<std::vector<MetricAttributes>> metrics() const;

 private:
  ApiClient(std::string host, std::uint16_t port, std::string base_url, base::Logger* logger)
      : m_host(std::move(host)), m_port(port), m_base_url(std::move(base_url)), m_logger(logger) {}
  base::Result<std::string> send(std::string_view method, const std::string& url, std::string_view target,
                                 const std::optional<std::string>& body) const;

  std::string m_host;
  std::uint16_t m_port;
  std::string m_base_url;
  base::Logger* m_logger;
};

}  // namespace vexa::api

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/duration.h"
#include "base/error.h"
#include "secrets/source.h"

namespace vexa::secrets {

// One layer of the URL source's settings (environment, configuration file, inline items); a field
// left unset leaves the layer below it as it is.
struct UrlSourceConfigLayer {
  std::string url_template;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> method;
  std::optional<std::string> response_path;
  std::optional<std::int64_t> requests_per_minute_limit;
  std::optional<std::int64_t> requests_burst;
  std::optional<base::Duration> timeout;
  std::optional<std::int64_t> max_retries;
  std::optional<base::Duration> retry_backoff;

  // This layer with `over` applied on top.
  UrlSourceConfigLayer overlaid_with(const UrlSourceConfigLayer& over) const;
};

// The URL source's final settings.
struct UrlSourceConfig {
  std::string url_template;
  // Names in their canonical form ("X-Api-Key").
  std::map<std::string, std::string> headers;
  std::string method = "GET";
  std::string response_path;
  std::int64_t requests_per_minute_limit = 300;
  std::int64_t requests_burst = 10;
  base::Duration timeout = std::chrono::seconds(30);
  std::int64_t max_retries = 3;
  base::Duration retry_backoff = std::chrono::seconds(1);
};

// The defaults, then the VEXA_SECRET_SOURCE_URL_ variables, then the configuration file and the
// inline "key=value" items of the configuration argument; validated. Errors read
// "missing or invalid config: ...".
base::Result<UrlSourceConfig> url_source_config(const SourceParams& params);

// "x-api-key" and "X_API_KEY" as "X-Api-Key" and "X_api_key": the first letter and every letter
// after "-" upper case, the others lower case.
std::string canonical_header_name(std::string_view name);

// Whether plain http may go to the host: loopback addresses and "localhost" only.
bool is_loopback_host(std::string_view host);

// Checks that a URL is safe to send credentials to: https, or http to a loopback host.
base::Status check_secret_url(std::string_view url);

}  // namespace vexa::secrets

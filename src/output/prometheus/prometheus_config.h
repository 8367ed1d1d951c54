#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/nullable.h"

namespace vexa::output {

// The remote-write output's settings; each says whether some layer set it.
struct PrometheusConfig {
  base::NullString server_url = base::NullString::unset("http://localhost:9090/api/v1/write");
  // Added to by every layer, never replaced.
  std::map<std::string, std::string> headers;
  base::NullBool insecure_skip_tls_verify = base::NullBool::unset(false);
  base::NullString tls_min_version;
  base::NullString username;
  base::NullString password;
  base::NullString client_certificate;
  base::NullString client_certificate_key;
  base::NullString bearer_token;
  base::NullDuration push_interval = base::NullDuration::unset(std::chrono::seconds(5));
  base::NullBool trend_as_native_histogram = base::NullBool::unset(false);
  std::vector<std::string> trend_stats = {"p(99)"};
  base::NullBool stale_markers = base::NullBool::unset(false);
  base::NullString sigv4_region;
  base::NullString sigv4_access_key;
  base::NullString sigv4_secret_key;

  PrometheusConfig applied(const PrometheusConfig& higher) const;
};

// The "experimental-prometheus-rw" entry of the collectors table.
base::Result<PrometheusConfig> prometheus_config_from_json(const nlohmann::json& object);
// The VEXA_PROMETHEUS_RW_* variables.
base::Result<PrometheusConfig> prometheus_config_from_environment(
    const std::map<std::string, std::string>& environment);
// Defaults, then the JSON entry, then the environment; there is no argument syntax.
base::Result<PrometheusConfig> consolidate_prometheus_config(const std::optional<nlohmann::json>& json_config,
                                                             const std::map<std::string, std::string>& environment);

// An HTTP header name as servers conventionally write it: "x-scope-orgid" -> "X-Scope-Orgid".
std::string canonical_header_name(std::string_view name);

}  // namespace vexa::output

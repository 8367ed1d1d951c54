/*
 * Builds the remote-write settings by laying sparse layers over the defaults. Each source, the
 * JSON entry or the environment map, is parsed into its own PrometheusConfig in which just the
 * fields it mentions are set, and consolidate_prometheus_config() folds them together with
 * applied(), the environment last. The parsers in the unnamed namespace return plain errors, to
 * which their public counterparts add the source that failed. No state is kept between calls. The
 * URL scheme and the sign of the push interval are not judged here but in
 * PrometheusOutput::create().
 */
#include "output/prometheus/prometheus_config.h"

#include <cctype>

#include "base/boolean_text.h"
#include "base/message_format.h"
#include "output/config_text.h"

namespace vexa::output {

namespace {

// Reads one layer. A null document yields a layer that sets nothing, any other non-object is an
// error, and the first field that fails ends the parse. Keys not looked up here are ignored
// without a message.
base::Result<PrometheusConfig> parse_json(const nlohmann::json& object) {
  PrometheusConfig config;
  // The struct starts with "p(99)" in this list, and a vector has no unset state. Left in place,
  // that default would look like this layer's own choice and, through applied(), replace the list
  // of a lower layer.
  config.trend_stats.clear();
  if (object.is_null()) return config;
  if (!object.is_object()) return base::fail("the configuration must be a JSON object");
  VEXA_TRY(read_json_field(object, "url", config.server_url));
  VEXA_TRY(read_json_field(object, "insecureSkipTLSVerify", config.insecure_skip_tls_verify));
  VEXA_TRY(read_json_field(object, "tlsMinVersion", config.tls_min_version));
  VEXA_TRY(read_json_field(object, "username", config.username));
  VEXA_TRY(read_json_field(object, "password", config.password));
  VEXA_TRY(read_json_field(object, "clientCertificate", config.client_certificate));
  VEXA_TRY(read_json_field(object, "clientCertificateKey", config.client_certificate_key));
  VEXA_TRY(read_json_field(object, "bearerToken", config.bearer_token));
  VEXA_TRY(read_json_field(object, "pushInterval", config.push_interval));
  VEXA_TRY(read_json_field(object, "trendAsNativeHistogram", config.trend_as_native_histogram));
  VEXA_TRY(read_json_field(object, "staleMarkers", config.stale_markers));
  VEXA_TRY(read_json_field(object, "sigV4Region", config.sigv4_region));
  VEXA_TRY(read_json_field(object, "sigV4AccessKey", config.sigv4_access_key));
  VEXA_TRY(read_json_field(object, "sigV4SecretKey", config.sigv4_secret_key));
  // An explicit null counts as absent. One value that is not a text rejects the whole entry, not
  // just that header.
  if (const auto found = object.find("headers"); found != object.end() && !found->is_null()) {
    if (!found->is_object()) return base::fail("\"headers\" must be an object of texts");
    for (const auto& [name, value] : found->items()) {
      if (!value.is_string()) return base::fail("\"headers\" must be an object of texts");
      config.headers[name] = value.get<std::string>();
    }
  }
  if (const auto found = object.find("trendStats"); found != object.end() && !found->is_null()) {
    if (!found->is_array()) return base::fail("\"trendStats\" must be a list of texts");
    for (const auto& item : *found) {
      if (!item.is_string()) return base::fail("\"trendStats\" must be a list of texts");
      config.trend_stats.push_back(item.get<std::string>());
    }
  }
  return config;
}

base::Result<PrometheusConfig> parse_environment(const std::map<std::string, std::string>& environment) {
  PrometheusConfig config;
  config.trend_stats.clear();
  // An absent variable leaves the field unset, so a lower layer's value survives, whereas one that
  // is present but empty still sets the field, to an empty text.
  const auto text = [&](const char* name, base::NullString& field) {
    if (const auto found = environment.find(name); found != environment.end())
      field = base::NullString::of(found->second);
  };
  // Unlike text(), this can fail: a value that does not read as a boolean stops the load instead
  // of quietly leaving the default in force.
  const auto flag = [&](const char* name, base::NullBool& field) -> base::Status {
    const auto found = environment.find(name);
    if (found == environment.end()) return {};
    const auto value = base::parse_boolean_text(found->second);
    if (!value) return base::fail(base::format_message("%s must be true or false, not %q", name, found->second));
    field = base::NullBool::of(*value);
    return {};
  };
  text("VEXA_PROMETHEUS_RW_SERVER_URL", config.server_url);
  text("VEXA_PROMETHEUS_RW_TLS_MINIMUM_VERSION", config.tls_min_version);
  text("VEXA_PROMETHEUS_RW_USERNAME", config.username);
  text("VEXA_PROMETHEUS_RW_PASSWORD", config.password);
  text("VEXA_PROMETHEUS_RW_CLIENT_CERTIFICATE", config.client_certificate);
  text("VEXA_PROMETHEUS_RW_CLIENT_CERTIFICATE_KEY", config.client_certificate_key);
  text("VEXA_PROMETHEUS_RW_BEARER_TOKEN", config.bearer_token);
  text("VEXA_PROMETHEUS_RW_SIGV4_REGION", config.sigv4_region);
  text("VEXA_PROMETHEUS_RW_SIGV4_ACCESS_KEY", config.sigv4_access_key);
  text("VEXA_PROMETHEUS_RW_SIGV4_SECRET_KEY", config.sigv4_secret_key);
  VEXA_TRY(flag("VEXA_PROMETHEUS_RW_INSECURE_SKIP_TLS_VERIFY", config.insecure_skip_tls_verify));
  VEXA_TRY(flag("VEXA_PROMETHEUS_RW_TREND_AS_NATIVE_HISTOGRAM", config.trend_as_native_histogram));
  VEXA_TRY(flag("VEXA_PROMETHEUS_RW_STALE_MARKERS", config.stale_markers));
  if (const auto found = environment.find("VEXA_PROMETHEUS_RW_PUSH_INTERVAL"); found != environment.end()) {
    auto interval = base::parse_duration(found->second);
    if (!interval) return std::unexpected(interval.error());
    config.push_interval = base::NullDuration::of(*interval);
  }
  // If the split gives no items, trend_stats stays empty, which applied() takes as not set; the
  // variable can replace the list but not empty it.
  if (const auto found = environment.find("VEXA_PROMETHEUS_RW_TREND_STATS"); found != environment.end()) {
    config.trend_stats = split_trimmed_list(found->second);
  }
  constexpr std::string_view k_header_prefix = "VEXA_PROMETHEUS_RW_HEADERS_";
  // The rest of the variable's name becomes the header name as spelled, so
  // VEXA_PROMETHEUS_RW_HEADERS_X-Env=prod gives "X-Env". The size test skips a variable that is
  // just the prefix, which would give a header without a name.
  for (const auto& [name, value] : environment) {
    if (name.starts_with(k_header_prefix) && name.size() > k_header_prefix.size()) {
      config.headers[name.substr(k_header_prefix.size())] = value;
    }
  }
  // Read after the prefixed variables, so on an equal name the value from this list wins.
  if (const auto found = environment.find("VEXA_PROMETHEUS_RW_HTTP_HEADERS"); found != environment.end()) {
    for (const std::string& item : split_trimmed_list(found->second)) {
      // Exactly one colon is allowed, so a value cannot contain one: "X-Env:prod" gives "X-Env"
      // and "prod", while "X-Time:10:30" fails with "X-Time" in the message.
      const auto colon = item.find(':');
      if (colon == std::string::npos || item.find(':', colon + 1) != std::string::npos) {
        // The item may hold a credential, so only its name is repeated.
        return base::fail(
            base::format_message("the provided header (%s) does not respect the expected format <header key>:<value>",
                                 item.substr(0, colon)));
      }
      config.headers[item.substr(0, colon)] = item.substr(colon + 1);
    }
  }
  return config;
}

}  // namespace

// Puts the fields set in a higher-ranking layer over a copy of this one, leaving both inputs
// unchanged. The order of the operands matters: in a.applied(b), b wins.
PrometheusConfig PrometheusConfig::applied(const PrometheusConfig& higher) const {
  PrometheusConfig merged = *this;
  merged.server_url.override_with(higher.server_url);
  // Headers merge by name: {A:1, B:2} under {B:3, C:4} gives {A:1, B:3, C:4}.
  for (const auto& [name, value] : higher.headers) merged.headers[name] = value;
  merged.insecure_skip_tls_verify.override_with(higher.insecure_skip_tls_verify);
  merged.tls_min_version.override_with(higher.tls_min_version);
  merged.username.override_with(higher.username);
  merged.password.override_with(higher.password);
  merged.client_certificate.override_with(higher.client_certificate);
  merged.client_certificate_key.override_with(higher.client_certificate_key);
  merged.bearer_token.override_with(higher.bearer_token);
  merged.push_interval.override_with(higher.push_interval);
  merged.trend_as_native_histogram.override_with(higher.trend_as_native_histogram);
  // Replaced whole, not merged: {"p(99)"} under {"avg", "max"} leaves just those two.
  if (!higher.trend_stats.empty()) merged.trend_stats = higher.trend_stats;
  merged.stale_markers.override_with(higher.stale_markers);
  merged.sigv4_region.override_with(higher.sigv4_region);
  merged.sigv4_access_key.override_with(higher.sigv4_access_key);
  merged.sigv4_secret_key.override_with(higher.sigv4_secret_key);
  return merged;
}

base::Result<PrometheusConfig> prometheus_config_from_json(const nlohmann::json& object) {
  auto config = parse_json(object);
  if (!config) return base::fail(base::Error::wrap(config.error(), "parse JSON options failed"));
  return config;
}

base::Result<PrometheusConfig> prometheus_config_from_environment(
    const std::map<std::string, std::string>& environment) {
  auto config = parse_environment(environment);
  if (!config) return base::fail(base::Error::wrap(config.error(), "parse environment variables options failed"));
  return config;
}

// With the default push interval of 5 s, a JSON value of 10 s and an environment value of 2 s, the
// result is 2 s; without the variable it is 10 s.
base::Result<PrometheusConfig> consolidate_prometheus_config(const std::optional<nlohmann::json>& json_config,
                                                             const std::map<std::string, std::string>& environment) {
  PrometheusConfig config;
  if (json_config) {
    auto from_json = prometheus_config_from_json(*json_config);
    if (!from_json) return std::unexpected(from_json.error());
    config = config.applied(*from_json);
  }
  auto from_environment = prometheus_config_from_environment(environment);
  if (!from_environment) return std::unexpected(from_environment.error());
  return config.applied(*from_environment);
}

// Walks the name once, with upper telling whether the next character starts a word, at the
// beginning or after a hyphen. Other letters are lowered, so "CONTENT-tYPE" becomes
// "Content-Type".
std::string canonical_header_name(std::string_view name) {
  std::string canonical(name);
  bool upper = true;
  for (char& character : canonical) {
    // std::toupper and std::tolower are undefined for negative arguments other than EOF, which a
    // plain char beyond ASCII can be.
    const auto byte = static_cast<unsigned char>(character);
    character = static_cast<char>(upper ? std::toupper(byte) : std::tolower(byte));
    upper = character == '-';
  }
  return canonical;
}

}  // namespace vexa::output

/*
 * Builds the settings of a URL source from three places and checks the result. Environment
 * variables form the lowest layer, then a JSON file named by a "config" item, then the inline
 * items; each layer records only what was given, so overlaying keeps lower values where an upper
 * one is silent. The merged layer then fills in a config whose defaults cover the rest, and
 * validation runs once, on that final config. The URL check is also used for each fetch.
 */
#include "secrets/url_source_config.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <string_view>

#include "base/json.h"
#include "base/message_format.h"
#include "http/parsed_url.h"
#include "secrets/config_items.h"

namespace vexa::secrets {

namespace {

constexpr std::string_view k_environment_prefix = "VEXA_SECRET_SOURCE_URL_";
constexpr std::string_view k_header_variable_prefix = "VEXA_SECRET_SOURCE_URL_HEADER_";
constexpr std::string_view k_inline_header_prefix = "headers.";

// Parses a signed decimal that must fill the whole text: "12" gives 12, while "12x", "+" and an
// empty text are invalid syntax. A number beyond 64 bits gets its own message.
base::Result<std::int64_t> parse_integer(std::string_view text) {
  std::int64_t value = 0;
  const char* begin = text.data();
  // from_chars accepts a minus sign but not a plus, so a leading plus is stepped over.
  if (!text.empty() && text.front() == '+') ++begin;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    return base::fail(base::format_message("parsing %q: value out of range", text));
  }
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return base::fail(base::format_message("parsing %q: invalid syntax", text));
  }
  return value;
}

// Puts the key in front of the parser's message, so the user can tell which setting was wrong.
base::Error invalid(std::string_view key, const base::Error& cause) {
  return base::Error::wrap(cause, base::format_message("invalid %s", key));
}

// Sets the field named by an inline key (as in the environment and the file) from text.
base::Status set_field(UrlSourceConfigLayer& layer, std::string_view key, std::string_view text) {
  auto integer = [&](std::optional<std::int64_t>& field) -> base::Status {
    auto value = parse_integer(text);
    if (!value) return base::fail(invalid(key, value.error()));
    field = *value;
    return {};
  };
  auto duration = [&](std::optional<base::Duration>& field) -> base::Status {
    auto value = base::parse_plain_duration(text);
    if (!value) return base::fail(invalid(key, value.error()));
    field = *value;
    return {};
  };
  if (key == "urlTemplate") {
    layer.url_template = std::string(text);
  } else if (key == "method") {
    layer.method = std::string(text);
  } else if (key == "responsePath") {
    layer.response_path = std::string(text);
  } else if (key == "requestsPerMinuteLimit") {
    return integer(layer.requests_per_minute_limit);
  } else if (key == "requestsBurst") {
    return integer(layer.requests_burst);
  } else if (key == "maxRetries") {
    return integer(layer.max_retries);
  } else if (key == "timeout") {
    return duration(layer.timeout);
  } else if (key == "retryBackoff") {
    return duration(layer.retry_backoff);
  } else {
    // Reached only by inline items: the environment table and the file reader pass known keys. The
    // "name" and "default" items have already been taken out by build_source_set.
    return base::fail(base::format_message("unknown configuration key: %q", key));
  }
  return {};
}

struct EnvironmentKey {
  std::string_view variable_suffix;
  std::string_view key;
};

// Pairs the part of a variable name after the common prefix with the key that set_field knows; a
// new setting needs an entry here to be readable from the environment.
constexpr EnvironmentKey k_environment_keys[] = {
    {"URL_TEMPLATE", "urlTemplate"},     {"METHOD", "method"},
    {"RESPONSE_PATH", "responsePath"},   {"REQUESTS_PER_MINUTE_LIMIT", "requestsPerMinuteLimit"},
    {"REQUESTS_BURST", "requestsBurst"}, {"TIMEOUT", "timeout"},
    {"MAX_RETRIES", "maxRetries"},       {"RETRY_BACKOFF", "retryBackoff"},
};

base::Result<UrlSourceConfigLayer> environment_layer(const std::map<std::string, std::string>& environment) {
  UrlSourceConfigLayer layer;
  for (const EnvironmentKey& entry : k_environment_keys) {
    const auto found = environment.find(std::string(k_environment_prefix) + std::string(entry.variable_suffix));
    // An empty variable counts as not set, so it cannot blank out a setting.
    if (found == environment.end() || found->second.empty()) continue;
    VEXA_TRY(set_field(layer, entry.key, found->second));
  }
  // Header names are open-ended, so the whole environment is scanned. What follows the prefix is
  // the header name, and unlike the settings above, an empty value is kept.
  for (const auto& [name, value] : environment) {
    if (!name.starts_with(k_header_variable_prefix)) continue;
    if (!layer.headers) layer.headers.emplace();
    (*layer.headers)[name.substr(k_header_variable_prefix.size())] = value;
  }
  return layer;
}

// Reads one JSON object into a layer. A relative name is resolved against the working directory
// when there is one: "s.json" in "/run" becomes "/run/s.json".
base::Result<UrlSourceConfigLayer> file_layer(const SourceParams& params, const std::string& file_name) {
  std::string path = file_name;
  if (!path.starts_with('/') && !params.working_directory.empty()) {
    path = params.working_directory + (params.working_directory.ends_with('/') ? "" : "/") + path;
  }
  if (!params.file_system) return base::fail("failed to open config file: no file system");
  auto text = params.file_system->read_file(path);
  if (!text) return base::fail(base::Error::wrap(text.error(), "failed to open config file"));
  auto document = base::parse_json(*text);
  if (!document) return base::fail(base::Error::wrap(document.error(), "failed to parse JSON config"));
  auto parse_error = [](std::string_view message) {
    return base::fail(base::Error::wrap(base::Error(std::string(message)), "failed to parse JSON config"));
  };
  if (!document->is_object()) return parse_error("the configuration must be a JSON object");
  UrlSourceConfigLayer layer;
  for (const auto& [key, value] : document->items()) {
    // A null is the same as leaving the key out.
    if (value.is_null()) continue;
    if (key == "headers") {
      if (!value.is_object()) return parse_error("\"headers\" must be an object of texts");
      // Set even for an empty object, so "headers": {} counts as given and replaces the headers of
      // the environment.
      layer.headers.emplace();
      for (const auto& [name, header] : value.items()) {
        if (!header.is_string()) return parse_error("\"headers\" must be an object of texts");
        (*layer.headers)[name] = header.get<std::string>();
      }
    } else if (key == "urlTemplate" || key == "method" || key == "responsePath") {
      if (!value.is_string()) return parse_error(base::format_message("%q must be a text", key));
      VEXA_TRY(set_field(layer, key, value.get<std::string>()));
    } else if (key == "timeout" || key == "retryBackoff") {
      // Durations are read from the JSON value itself instead of going through set_field, which
      // takes text.
      auto duration = base::duration_from_json(value);
      if (!duration) return base::fail(invalid(key, duration.error()));
      (key == "timeout" ? layer.timeout : layer.retry_backoff) = *duration;
    } else if (key == "requestsPerMinuteLimit" || key == "requestsBurst" || key == "maxRetries") {
      // Only JSON integers pass: 5 does, while 5.0 and "5" do not. The number is then turned back
      // into text to share set_field's path.
      if (!value.is_number_integer()) return parse_error(base::format_message("%q must be a whole number", key));
      VEXA_TRY(set_field(layer, key, std::to_string(value.get<std::int64_t>())));
    }
    // Other keys belong to other readers of the same file; they are left alone.
  }
  return layer;
}

// Collects the file and the inline items in separate layers, so an inline item wins over the file
// whether it stands before or after "config". With several "config" items the last file replaces
// the earlier ones entirely.
base::Result<UrlSourceConfigLayer> inline_layer(const SourceParams& params) {
  UrlSourceConfigLayer file;
  UrlSourceConfigLayer items;
  for (std::string_view item : split_config_items(params.config_argument)) {
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      return base::fail(base::format_message("invalid config format %q, expected key=value", item));
    }
    // The split is at the first "=", so a URL template may contain "=" in its query.
    const std::string_view key = item.substr(0, equals);
    const std::string_view value = item.substr(equals + 1);
    if (key == "config") {
      auto layer = file_layer(params, std::string(value));
      if (!layer) return layer;
      file = std::move(*layer);
    } else if (key.starts_with(k_inline_header_prefix)) {
      if (!items.headers) items.headers.emplace();
      (*items.headers)[std::string(key.substr(k_inline_header_prefix.size()))] = std::string(value);
    } else {
      VEXA_TRY(set_field(items, key, value));
    }
  }
  return file.overlaid_with(items);
}

bool has_scheme(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || std::isalpha(static_cast<unsigned char>(url[0])) == 0) {
    return false;
  }
  for (char character : url.substr(0, colon)) {
    if (std::isalnum(static_cast<unsigned char>(character)) == 0 && character != '+' && character != '-' &&
        character != '.') {
      return false;
    }
  }
  return true;
}

// Checks the merged settings in a fixed order and reports the first problem.
base::Status validate(const UrlSourceConfig& config) {
  if (config.url_template.empty()) return base::fail("urlTemplate is required");
  const std::size_t placeholder = config.url_template.find("{key}");
  if (placeholder == std::string::npos) return base::fail("urlTemplate must contain {key} placeholder");
  std::string sample = config.url_template;
  // The placeholder itself may not be valid in a URL, so a sample key stands in for it. The search
  // can resume at the same spot because "test" does not contain the placeholder.
  for (std::size_t found = sample.find("{key}"); found != std::string::npos; found = sample.find("{key}", found)) {
    sample.replace(found, 5, "test");
  }
  if (!has_scheme(sample)) return base::fail("urlTemplate must be an absolute URL with a scheme (e.g., https://...)");
  if (auto parsed = http::parse_url(sample); !parsed) {
    return base::fail(base::Error::wrap(parsed.error(), "urlTemplate is not a valid URL"));
  }
  VEXA_TRY(check_secret_url(sample));
  if (config.timeout <= base::Duration::zero()) return base::fail("timeout must be greater than 0");
  // A positive limit also keeps the token bucket's rate above zero, by which it divides.
  if (config.requests_per_minute_limit <= 0) return base::fail("requestsPerMinuteLimit must be greater than 0");
  if (config.requests_burst <= 0) return base::fail("requestsBurst must be greater than 0");
  if (config.max_retries < 0) return base::fail("maxRetries must be non-negative");
  if (config.retry_backoff <= base::Duration::zero()) return base::fail("retryBackoff must be greater than 0");
  return {};
}

// Copies only the settings that were given, leaving the defaults of UrlSourceConfig in place for
// the others. The template has no optional around it: empty means not given, and validate refuses
// that.
UrlSourceConfig final_config(const UrlSourceConfigLayer& layer) {
  UrlSourceConfig config;
  config.url_template = layer.url_template;
  if (layer.headers) {
    // Names differing only in case fall together here, and the one visited later wins.
    for (const auto& [name, value] : *layer.headers) config.headers[canonical_header_name(name)] = value;
  }
  if (layer.method) config.method = *layer.method;
  if (layer.response_path) config.response_path = *layer.response_path;
  if (layer.requests_per_minute_limit) config.requests_per_minute_limit = *layer.requests_per_minute_limit;
  if (layer.requests_burst) config.requests_burst = *layer.requests_burst;
  if (layer.timeout) config.timeout = *layer.timeout;
  if (layer.max_retries) config.max_retries = *layer.max_retries;
  if (layer.retry_backoff) config.retry_backoff = *layer.retry_backoff;
  return config;
}

// Applies the layers from weakest to strongest. If the environment sets a timeout of 10s and an
// inline item 5s, the result is 5s; a method set only in the environment survives.
base::Result<UrlSourceConfig> unwrapped_config(const SourceParams& params) {
  auto environment = environment_layer(params.environment);
  if (!environment) return base::fail(std::move(environment.error()));
  UrlSourceConfigLayer layer = std::move(*environment);
  if (!params.config_argument.empty()) {
    auto given = inline_layer(params);
    if (!given) return base::fail(std::move(given.error()));
    layer = layer.overlaid_with(*given);
  }
  UrlSourceConfig config = final_config(layer);
  VEXA_TRY(validate(config));
  return config;
}

}  // namespace

// Returns a copy of this layer in which each setting given by `over` wins. Headers are replaced as
// a group, not merged: if this layer has "A" and `over` has only "B", the result has only "B".
UrlSourceConfigLayer UrlSourceConfigLayer::overlaid_with(const UrlSourceConfigLayer& over) const {
  UrlSourceConfigLayer result = *this;
  if (!over.url_template.empty()) result.url_template = over.url_template;
  if (over.headers) result.headers = over.headers;
  if (over.method) result.method = over.method;
  if (over.response_path) result.response_path = over.response_path;
  if (over.requests_per_minute_limit) result.requests_per_minute_limit = over.requests_per_minute_limit;
  if (over.requests_burst) result.requests_burst = over.requests_burst;
  if (over.timeout) result.timeout = over.timeout;
  if (over.max_retries) result.max_retries = over.max_retries;
  if (over.retry_backoff) result.retry_backoff = over.retry_backoff;
  return result;
}

// Adds one common opening to whatever went wrong while reading or checking the settings.
base::Result<UrlSourceConfig> url_source_config(const SourceParams& params) {
  auto config = unwrapped_config(params);
  if (!config) return base::fail(base::Error::wrap(config.error(), "missing or invalid config"));
  return config;
}

// Capitalizes the first letter and each letter after a hyphen and lowers the others, so
// "x-API-key" becomes "X-Api-Key". HTTP header names ignore case, so the meaning is unchanged.
std::string canonical_header_name(std::string_view name) {
  std::string result(name);
  bool upper = true;
  for (char& character : result) {
    const auto byte = static_cast<unsigned char>(character);
    character = static_cast<char>(upper ? std::toupper(byte) : std::tolower(byte));
    upper = character == '-';
  }
  return result;
}

bool is_loopback_host(std::string_view host) {
  // Only the name itself: other names under "localhost" are resolved like any name.
  if (host == "localhost") return true;
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(host);
  in_addr address4{};
  if (inet_pton(AF_INET, text.c_str(), &address4) == 1) return (ntohl(address4.s_addr) >> 24) == 127;
  in6_addr address6{};
  // IPv6 has a single loopback address, ::1. Text that is neither kind of address is treated as an
  // ordinary host name and refused without a lookup.
  if (inet_pton(AF_INET6, text.c_str(), &address6) == 1) return IN6_IS_ADDR_LOOPBACK(&address6);
  return false;
}

// Runs on the sample URL when the settings are validated and again on the real URL of each fetch,
// since the key can change what the template yields.
base::Status check_secret_url(std::string_view url) {
  auto parsed = http::parse_url(url);
  if (!parsed) return base::fail(base::Error::wrap(parsed.error(), "urlTemplate is not a valid URL"));
  if (parsed->scheme == "https") return {};
  if (parsed->scheme == "http" && is_loopback_host(parsed->host)) return {};
  // Secrets and the credentials that fetch them must not cross the network in the clear.
  return base::fail(base::format_message(
      "the secret source URL must use https, or http only to a loopback address (127.0.0.1, ::1 or localhost); "
      "got %s://%s",
      parsed->scheme, parsed->host));
}

}  // namespace vexa::secrets

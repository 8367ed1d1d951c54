#include "output/influxdb/influxdb_config.h"

#include <charconv>
#include <utility>

#include "base/message_format.h"
#include "output/config_text.h"

namespace vexa::output {

namespace {

base::Result<std::int64_t> parse_decimal(std::string_view key, std::string_view text) {
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return base::fail(base::format_message("%s must be a decimal integer, not %q", key, text));
  }
  return number;
}

// The whole --out argument parts: scheme://[user[:password]@]host[/path][?query].
struct ArgumentUrl {
  std::string scheme;
  std::string host;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string path;
  std::string query;
};

base::Result<ArgumentUrl> split_argument_url(std::string_view text) {
  ArgumentUrl url;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) {
    // No scheme: the whole argument is a path (a bare database name).
    const auto question = text.find('?');
    url.path = std::string(text.substr(0, question));
    if (question != std::string_view::npos) url.query = std::string(text.substr(question + 1));
    return url;
  }
  url.scheme = std::string(text.substr(0, scheme_end));
  std::string_view rest = text.substr(scheme_end + 3);
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) url.path = std::string(rest.substr(slash));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user_info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const auto colon = user_info.find(':');
    auto user = percent_decode(user_info.substr(0, colon), false);
    if (!user) return std::unexpected(user.error());
    url.user = std::move(*user);
    if (colon != std::string_view::npos) {
      auto password = percent_decode(user_info.substr(colon + 1), false);
      if (!password) return std::unexpected(password.error());
      url.password = std::move(*password);
    }
  }
  url.host = std::string(authority);
  auto path = percent_decode(url.path, false);
  if (!path) return std::unexpected(path.error());
  url.path = std::move(*path);
  return url;
}

base::Status apply_query_pair(InfluxdbConfig& config, std::vector<std::string>& tags_as_fields, std::string_view key,
                              const std::string& value) {
  if (key == "insecure") {
    if (value.empty()) return {};
    if (value != "true" && value != "false") {
      return base::fail(base::format_message("insecure must be true or false, not %s", value));
    }
    config.insecure = base::NullBool::of(value == "true");
  } else if (key == "payload_size") {
    auto number = parse_decimal(key, value);
    if (!number) return std::unexpected(number.error());
    config.payload_size = base::NullInt::of(*number);
  } else if (key == "concurrentWrites") {
    auto number = parse_decimal(key, value);
    if (!number) return std::unexpected(number.error());
    config.concurrent_writes = base::NullInt::of(*number);
  } else if (key == "pushInterval") {
    auto interval = base::parse_duration(value);
    if (!interval) return std::unexpected(interval.error());
    config.push_interval = base::NullDuration::of(*interval);
  } else if (key == "precision") {
    config.precision = base::NullString::of(value);
  } else if (key == "retention") {
    config.retention = base::NullString::of(value);
  } else if (key == "consistency") {
    config.consistency = base::NullString::of(value);
  } else if (key == "tagsAsFields") {
    tags_as_fields.push_back(value);
  } else {
    return base::fail(base::format_message("unknown query parameter: %s", key));
  }
  return {};
}

}  // namespace

InfluxdbConfig InfluxdbConfig::applied(const InfluxdbConfig& higher) const {
  InfluxdbConfig merged = *this;
  merged.address.override_with(higher.address);
  merged.proxy.override_with(higher.proxy);
  merged.username.override_with(higher.username);
  merged.password.override_with(higher.password);
  merged.insecure.override_with(higher.insecure);
  if (higher.payload_size.valid() && higher.payload_size.value() > 0) merged.payload_size = higher.payload_size;
  merged.push_interval.override_with(higher.push_interval);
  merged.concurrent_writes.override_with(higher.concurrent_writes);
  merged.database.override_with(higher.database);
  merged.precision.override_with(higher.precision);
  merged.retention.override_with(higher.retention);
  merged.consistency.override_with(higher.consistency);
  if (!higher.tags_as_fields.empty()) merged.tags_as_fields = higher.tags_as_fields;
  return merged;
}

base::Result<InfluxdbConfig> influxdb_config_from_json(const nlohmann::json& object) {
  InfluxdbConfig config;
  config.tags_as_fields.clear();
  if (object.is_null()) return config;
  if (!object.is_object()) return base::fail("influxdb output: the configuration must be a JSON object");
  VEXA_TRY(read_json_field(object, "addr", config.address, "influxdb output: "));
  VEXA_TRY(read_json_field(object, "proxy", config.proxy, "influxdb output: "));
  VEXA_TRY(read_json_field(object, "username", config.username, "influxdb output: "));
  VEXA_TRY(read_json_field(object, "password", config.password, "influxdb output: "));
  VEXA_TRY(read_json_field(object, "insecure", config.insecure, "influxdb output: "));
  VEXA_TRY(read_json_field(object, "payloadSize", config.payload_size, "influxdb output: "));
  VEXA_TRY(read_json_field(object, "pushInterval", config.push_interval, "influxdb output: "));
  VEXA_TRY(read_json_field(object, "concurrentWrites", config.concurrent_writes, "influxdb output: "));
  VEXA_TRY(read_json_field(object, "db", config.database, "influxdb output: "));
  VEXA_TRY(read_json_field(object, "precision", config.precision, "influxdb output: "));
  VEXA_TRY(read_json_field(object, "retention", config.retention, "influxdb output: "));
  VEXA_TRY(read_json_field(object, "consistency", config.consistency, "influxdb output: "));
  if (const auto found = object.find("tagsAsFields"); found != object.end() && !found->is_null()) {
    if (!found->is_array()) return base::fail("influxdb output: \"tagsAsFields\" must be a list of texts");
    for (const auto& item : *found) {
      if (!item.is_string()) return base::fail("influxdb output: \"tagsAsFields\" must be a list of texts");
      config.tags_as_fields.push_back(item.get<std::string>());
    }
  }
  return config;
}

base::Result<InfluxdbConfig> influxdb_config_from_environment(const std::map<std::string, std::string>& environment) {
  InfluxdbConfig config;
  config.tags_as_fields.clear();
  const auto text = [&](const char* name, base::NullString& field) {
    if (const auto found = environment.find(name); found != environment.end())
      field = base::NullString::of(found->second);
  };
  const auto integer = [&](const char* name, base::NullInt& field) -> base::Status {
    const auto found = environment.find(name);
    if (found == environment.end()) return {};
    auto number = parse_decimal(name, found->second);
    if (!number) return std::unexpected(number.error());
    field = base::NullInt::of(*number);
    return {};
  };
  text("VEXA_INFLUXDB_ADDR", config.address);
  text("VEXA_INFLUXDB_PROXY", config.proxy);
  text("VEXA_INFLUXDB_USERNAME", config.username);
  text("VEXA_INFLUXDB_PASSWORD", config.password);
  text("VEXA_INFLUXDB_DB", config.database);
  text("VEXA_INFLUXDB_PRECISION", config.precision);
  text("VEXA_INFLUXDB_RETENTION", config.retention);
  text("VEXA_INFLUXDB_CONSISTENCY", config.consistency);
  if (const auto found = environment.find("VEXA_INFLUXDB_INSECURE"); found != environment.end()) {
    if (found->second != "true" && found->second != "false") {
      return base::fail(base::format_message("VEXA_INFLUXDB_INSECURE must be true or false, not %s", found->second));
    }
    config.insecure = base::NullBool::of(found->second == "true");
  }
  VEXA_TRY(integer("VEXA_INFLUXDB_PAYLOAD_SIZE", config.payload_size));
  VEXA_TRY(integer("VEXA_INFLUXDB_CONCURRENT_WRITES", config.concurrent_writes));
  if (const auto found = environment.find("VEXA_INFLUXDB_PUSH_INTERVAL"); found != environment.end()) {
    auto interval = base::parse_duration(found->second);
    if (!interval) return std::unexpected(interval.error());
    config.push_interval = base::NullDuration::of(*interval);
  }
  if (const auto found = environment.find("VEXA_INFLUXDB_TAGS_AS_FIELDS"); found != environment.end()) {
    config.tags_as_fields = split_trimmed_list(found->second);
  }
  return config;
}

base::Result<InfluxdbConfig> influxdb_config_from_argument(std::string_view argument) {
  InfluxdbConfig config;
  config.tags_as_fields.clear();
  auto url = split_argument_url(argument);
  if (!url) return std::unexpected(url.error());
  if (!url->host.empty()) config.address = base::NullString::of(url->scheme + "://" + url->host);
  std::string_view database = url->path;
  if (!database.empty() && database.front() == '/') database.remove_prefix(1);
  if (!database.empty()) config.database = base::NullString::of(std::string(database));
  if (url->user) config.username = base::NullString::of(*url->user);
  if (url->password) config.password = base::NullString::of(*url->password);
  std::string_view query = url->query;
  while (!query.empty()) {
    const auto ampersand = query.find('&');
    const std::string_view pair = query.substr(0, ampersand);
    query = ampersand == std::string_view::npos ? std::string_view() : query.substr(ampersand + 1);
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    auto key = percent_decode(pair.substr(0, equals), true);
    if (!key) return std::unexpected(key.error());
    auto value = percent_decode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
    if (!value) return std::unexpected(value.error());
    VEXA_TRY(apply_query_pair(config, config.tags_as_fields, *key, *value));
  }
  return config;
}

base::Result<InfluxdbConfig> consolidate_influxdb_config(const std::optional<nlohmann::json>& json_config,
                                                         const std::map<std::string, std::string>& environment,
                                                         std::string_view argument) {
  InfluxdbConfig config;
  if (json_config) {
    auto from_json = influxdb_config_from_json(*json_config);
    if (!from_json) return std::unexpected(from_json.error());
    config = config.applied(*from_json);
  }
  auto from_environment = influxdb_config_from_environment(environment);
  if (!from_environment) return std::unexpected(from_environment.error());
  config = config.applied(*from_environment);
  if (!argument.empty()) {
    auto from_argument = influxdb_config_from_argument(argument);
    if (!from_argument) return std::unexpected(from_argument.error());
    config = config.applied(*from_argument);
  }
  return config;
}

}  // namespace vexa::output

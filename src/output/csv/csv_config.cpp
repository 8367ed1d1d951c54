/*
 * Builds the CSV output's settings from defaults, JSON, environment and command-line argument.
 * Each source is read into its own configuration in which only the fields it mentions are marked
 * as set, and these are then laid over one another from lowest to highest priority. The time
 * format travels through the layers as plain text; turning it into an enum value is a separate
 * call.
 */
#include "output/csv/csv_config.h"

#include <array>
#include <cctype>
#include <utility>

#include "base/message_format.h"

namespace vexa::output {

namespace {

// Serves both parsing and printing. The names must stay lower-case, since the second parsing
// attempt compares a lower-cased input with them.
constexpr std::array<std::pair<std::string_view, CsvTimeFormat>, 6> k_time_formats = {{
    {"unix", CsvTimeFormat::unix_seconds},
    {"unix_milli", CsvTimeFormat::unix_milli},
    {"unix_micro", CsvTimeFormat::unix_micro},
    {"unix_nano", CsvTimeFormat::unix_nano},
    {"rfc3339", CsvTimeFormat::rfc3339},
    {"rfc3339_nano", CsvTimeFormat::rfc3339_nano},
}};

std::optional<CsvTimeFormat> find_time_format(std::string_view name) {
  for (const auto& [known, format] : k_time_formats) {
    if (known == name) return format;
  }
  return std::nullopt;
}

// A missing or null member gives an unset value, so a lower layer or the default stays in force.
// An empty string counts as set.
base::Result<base::NullString> json_text(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return base::NullString();
  if (!found->is_string()) {
    return base::fail(base::format_message("csv output: %q must be a text, not %s", key, found->type_name()));
  }
  return base::NullString::of(found->get<std::string>());
}

}  // namespace

std::string_view to_string(CsvTimeFormat format) {
  for (const auto& [name, known] : k_time_formats) {
    if (known == format) return name;
  }
  // Reached only for a value outside the table, such as one cast from an unknown number.
  return "[INVALID]";
}

base::Result<CsvTimeFormat> parse_csv_time_format(std::string_view name) {
  if (auto format = find_time_format(name)) return *format;
  // The second attempt ignores case, so "RFC3339" finds rfc3339. The caller's spelling is kept
  // apart for the error message.
  std::string lower(name);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, and a plain char may be negative.
  for (char& character : lower) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  if (auto format = find_time_format(lower)) return *format;
  return base::fail(base::format_message("%s does not belong to TimeFormat values", name));
}

// Works on a copy, so neither layer changes. A field that the higher layer leaves unset keeps this
// layer's value; a new setting must be added here too, or values from higher layers are lost.
CsvConfig CsvConfig::applied(const CsvConfig& higher) const {
  CsvConfig merged = *this;
  merged.file_name.override_with(higher.file_name);
  merged.save_interval.override_with(higher.save_interval);
  merged.time_format.override_with(higher.time_format);
  return merged;
}

base::Result<CsvConfig> csv_config_from_json(const nlohmann::json& object) {
  CsvConfig config;
  // A null entry counts as an empty one: every field stays unset.
  if (object.is_null()) return config;
  if (!object.is_object()) return base::fail("csv output: the configuration must be a JSON object");
  auto file_name = json_text(object, "file_name");
  if (!file_name) return std::unexpected(file_name.error());
  config.file_name = *file_name;
  auto time_format = json_text(object, "time_format");
  if (!time_format) return std::unexpected(time_format.error());
  config.time_format = *time_format;
  // Null is tested before the duration is read, so it means "not set" here as it does for the text
  // fields.
  if (const auto found = object.find("save_interval"); found != object.end() && !found->is_null()) {
    auto interval = base::duration_from_json(*found);
    if (!interval) return std::unexpected(interval.error());
    config.save_interval = base::NullDuration::of(*interval);
  }
  return config;
}

base::Result<CsvConfig> csv_config_from_environment(const std::map<std::string, std::string>& environment) {
  CsvConfig config;
  // A variable that exists but is empty still counts as set and overrides the JSON layer.
  if (const auto found = environment.find("VEXA_CSV_FILENAME"); found != environment.end()) {
    config.file_name = base::NullString::of(found->second);
  }
  if (const auto found = environment.find("VEXA_CSV_SAVE_INTERVAL"); found != environment.end()) {
    auto interval = base::parse_duration(found->second);
    // An interval that cannot be parsed fails the whole read instead of falling back to a lower
    // layer.
    if (!interval) return std::unexpected(interval.error());
    config.save_interval = base::NullDuration::of(*interval);
  }
  if (const auto found = environment.find("VEXA_CSV_TIME_FORMAT"); found != environment.end()) {
    config.time_format = base::NullString::of(found->second);
  }
  return config;
}

base::Result<CsvConfig> csv_config_from_argument(std::string_view argument) {
  CsvConfig config;
  // Without an equals sign the whole argument is the file name, commas included: "a,b.csv" names
  // one file.
  if (argument.find('=') == std::string_view::npos) {
    config.file_name = base::NullString::of(std::string(argument));
    return config;
  }
  std::string_view rest = argument;
  // Takes one pair per round. A repeated key overwrites the earlier value, and a trailing comma
  // leaves an empty last pair, which fails for want of an equals sign.
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view pair = rest.substr(0, comma);
    // Only the first equals sign divides the pair, so "fileName=a=b.csv" gives the value
    // "a=b.csv". A comma always ends the pair, so a value in this form cannot contain one.
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) {
      return base::fail(base::format_message("couldn't parse %q as argument for csv output", argument));
    }
    const std::string_view key = pair.substr(0, equals);
    const std::string_view value = pair.substr(equals + 1);
    if (key == "fileName") {
      config.file_name = base::NullString::of(std::string(value));
    } else if (key == "timeFormat") {
      config.time_format = base::NullString::of(std::string(value));
    } else if (key == "saveInterval") {
      auto interval = base::parse_duration(value);
      if (!interval) return std::unexpected(interval.error());
      config.save_interval = base::NullDuration::of(*interval);
    } else {
      return base::fail(base::format_message("unknown key %q as argument for csv output", key));
    }
    // Tested after the pair is stored, so the last pair, which no comma follows, is still taken.
    if (comma == std::string_view::npos) return config;
    rest.remove_prefix(comma + 1);
  }
}

base::Result<CsvConfig> consolidate_csv_config(const std::optional<nlohmann::json>& json_config,
                                               const std::map<std::string, std::string>& environment,
                                               std::string_view argument) {
  // Starts with defaults that are all unset, so any layer can replace them. With "file_name":
  // "a.csv" and "save_interval": "5s" in JSON and the argument "b.csv", the result writes to b.csv
  // and keeps the 5 seconds.
  CsvConfig config;
  if (json_config) {
    auto from_json = csv_config_from_json(*json_config);
    if (!from_json) return std::unexpected(from_json.error());
    config = config.applied(*from_json);
  }
  auto from_environment = csv_config_from_environment(environment);
  // A bad value in a lower layer is an error even when a higher layer would have replaced it,
  // since each source is read in full before merging.
  if (!from_environment) return std::unexpected(from_environment.error());
  config = config.applied(*from_environment);
  // An empty argument has to be skipped: it would be read as a bare file name and replace the name
  // from lower layers with an empty text.
  if (!argument.empty()) {
    auto from_argument = csv_config_from_argument(argument);
    if (!from_argument) return std::unexpected(from_argument.error());
    config = config.applied(*from_argument);
  }
  return config;
}

}  // namespace vexa::output

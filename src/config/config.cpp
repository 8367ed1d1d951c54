/*
 * Holds the rules for layering one configuration over another and for reading and writing it as
 * JSON or reading it from environment variables. Both readers first hand the test options to the
 * options reader, then read the run's own settings field by field, leaving absent ones untouched.
 * The first failure ends the read with an error that names the key or variable.
 */
#include "config/config.h"

#include "base/message_format.h"
#include "config/option_values.h"

namespace vexa::config {

namespace values = option_values;

namespace {
// The keys that belong to the run and not to the test's options. A new setting must be listed here
// too, otherwise the options reader refuses it as unknown.
constexpr std::string_view k_config_keys[] = {"out",          "linger",          "noUsageReport",
                                              "webDashboard", "noArchiveUpload", "collectors"};
}

// Lays the higher layer over this one. An empty output list or collectors map counts as not given,
// so a higher layer can replace the lower one's entries but cannot clear them.
void Config::apply(const Config& higher) {
  options.apply(higher.options);
  if (!higher.out.empty()) out = higher.out;
  linger.override_with(higher.linger);
  no_usage_report.override_with(higher.no_usage_report);
  web_dashboard.override_with(higher.web_dashboard);
  no_archive_upload.override_with(higher.no_archive_upload);
  if (!higher.collectors.empty()) collectors = higher.collectors;
}

Config Config::applied(const Config& higher) const {
  Config result = *this;
  result.apply(higher);
  return result;
}

base::Result<Config> config_from_json(const nlohmann::json& object) {
  if (!object.is_object()) return base::fail("the configuration must be a JSON object");
  Config config;
  // The run's keys are removed from a copy, because the options reader refuses keys it does not
  // know; the original object is still needed for reading those keys below.
  nlohmann::json options_part = object;
  for (std::string_view key : k_config_keys) options_part.erase(std::string(key));
  if (auto read = read_options_json(config.options, options_part, UnknownKeys::refuse); !read) {
    return base::fail(read.error());
  }
  auto read_field = [&](std::string_view key, auto& field) -> base::Status {
    auto found = object.find(std::string(key));
    if (found == object.end()) return {};
    if (auto read = values::from_json(field, *found); !read) {
      return base::fail(base::Error::wrap(read.error(), base::format_message("invalid value of %q", key)));
    }
    return {};
  };
  std::optional<std::vector<std::string>> out;
  std::optional<std::map<std::string, nlohmann::json>> collectors;
  // The braced list runs the reads from left to right before the loop starts, so with several bad
  // fields the first in this order is reported.
  for (auto status :
       {read_field("out", out), read_field("linger", config.linger),
        read_field("noUsageReport", config.no_usage_report), read_field("webDashboard", config.web_dashboard),
        read_field("noArchiveUpload", config.no_archive_upload), read_field("collectors", collectors)}) {
    if (!status) return base::fail(status.error());
  }
  if (out) config.out = *out;
  if (collectors) config.collectors = *collectors;
  return config;
}

nlohmann::ordered_json config_to_json(const Config& config) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  write_options_json(config.options, object);
  object["out"] = config.out;
  object["linger"] = nlohmann::ordered_json(values::to_json(config.linger));
  object["noUsageReport"] = nlohmann::ordered_json(values::to_json(config.no_usage_report));
  object["webDashboard"] = nlohmann::ordered_json(values::to_json(config.web_dashboard));
  object["noArchiveUpload"] = nlohmann::ordered_json(values::to_json(config.no_archive_upload));
  // Without collectors the key is still written, as null, whereas an empty output list is written
  // as an empty array.
  object["collectors"] = config.collectors.empty() ? nlohmann::ordered_json(nullptr)
                                                   : nlohmann::ordered_json(values::to_json(config.collectors));
  return object;
}

base::Result<Config> config_from_environment(const std::map<std::string, std::string>& environment) {
  Config config;
  if (auto read = read_options_environment(config.options, environment); !read) {
    // Bad environment values get the configuration exit code here; the JSON reader leaves that to
    // its caller.
    return base::fail(read.error().with_exit_code_if_none(base::ExitCode::bad_config));
  }
  auto read_field = [&](const char* name, auto& field) -> base::Status {
    auto found = environment.find(name);
    if (found == environment.end()) return {};
    if (auto read = values::from_text(field, found->second); !read) {
      return base::fail(base::Error::wrap(read.error(), base::format_message("invalid %s", name))
                            .with_exit_code_if_none(base::ExitCode::bad_config));
    }
    return {};
  };
  // Outputs are read into a temporary, so the list in the result changes only if the variable gave
  // one. Collectors have no variable here.
  std::optional<std::vector<std::string>> out;
  for (auto status : {read_field("VEXA_OUT", out), read_field("VEXA_LINGER", config.linger),
                      read_field("VEXA_NO_USAGE_REPORT", config.no_usage_report),
                      read_field("VEXA_WEB_DASHBOARD", config.web_dashboard),
                      read_field("VEXA_NO_ARCHIVE_UPLOAD", config.no_archive_upload)}) {
    if (!status) return base::fail(status.error());
  }
  if (out) config.out = *out;
  return config;
}

}  // namespace vexa::config

/*
 * Computes starting flag values in two layers: built-in defaults first, then overrides from an
 * environment map and the raw arguments. The second function works on its own copy of the defaults
 * and returns it changed, so the caller's defaults stay as they were. The process itself is not
 * consulted here: directories, environment and arguments are all passed in.
 */
#include "cli/global_flags.h"

#include <algorithm>
#include <filesystem>

#include "base/boolean_text.h"

namespace vexa::cli {

GlobalFlags default_global_flags(const std::string& config_directory, const std::string& cache_directory) {
  GlobalFlags flags;
  flags.config_file_path = (std::filesystem::path(config_directory) / "vexa" / "config.json").string();
  flags.binary_cache = (std::filesystem::path(cache_directory) / "vexa" / "builds").string();
  flags.build_service_url = std::string(k_default_build_service_url);
  return flags;
}

GlobalFlags global_flags_from_environment(GlobalFlags flags, const Environment& environment,
                                          const std::vector<std::string>& arguments) {
  auto lookup = [&](const char* name) -> const std::string* {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : &found->second;
  };
  // Presence alone decides in this group: a variable set to an empty string still replaces the
  // default.
  if (auto value = lookup("VEXA_CONFIG")) flags.config_file_path = *value;
  if (auto value = lookup("VEXA_LOG_OUTPUT")) flags.log_output = *value;
  if (auto value = lookup("VEXA_LOG_FORMAT")) flags.log_format = *value;
  if (auto value = lookup("VEXA_SECRET_SOURCE")) flags.secret_source = {*value};
  if (auto value = lookup("VEXA_BUILD_SERVICE_URL")) flags.build_service_url = *value;
  if (auto value = lookup("VEXA_DEPENDENCIES_MANIFEST")) flags.dependencies_manifest = *value;
  if (lookup("VEXA_PROFILING_ENABLED")) flags.profiling_enabled = true;
  // VEXA_NO_COLOR must be non-empty, while NO_COLOR counts even when empty.
  if (auto value = lookup("VEXA_NO_COLOR"); value && !value->empty()) flags.no_color = true;
  if (lookup("NO_COLOR")) flags.no_color = true;
  if (auto value = lookup("VEXA_AUTO_EXTENSION_RESOLUTION")) {
    // Text that doesn't parse as a boolean leaves the earlier value in place and reports nothing.
    if (auto parsed = base::parse_boolean_text(*value)) flags.auto_extension_resolution = *parsed;
  }
  // Only a whole argument matches, so a combined form such as "-qv" doesn't switch on verbose at
  // this point.
  if (std::find(arguments.begin(), arguments.end(), "-v") != arguments.end() ||
      std::find(arguments.begin(), arguments.end(), "--verbose") != arguments.end()) {
    flags.verbose = true;
  }
  return flags;
}

}  // namespace vexa::cli

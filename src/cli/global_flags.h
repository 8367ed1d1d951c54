#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::cli {

using Environment = std::map<std::string, std::string>;

// The values of the flags every command accepts.
struct GlobalFlags {
  std::string config_file_path;
  bool quiet = false;
  bool no_color = false;
  std::string address = "localhost:6565";
  bool profiling_enabled = false;
  std::string log_output = "stderr";
  std::vector<std::string> secret_source;
  std::string log_format;
  bool verbose = false;
  bool auto_extension_resolution = true;
  std::string build_service_url;
  std::string binary_cache;
  std::string dependencies_manifest;
};

// Where the extension build service answers unless VEXA_BUILD_SERVICE_URL says otherwise.
inline constexpr std::string_view k_default_build_service_url = "https://ingest.orlune.cloud/builder/api/v1";

// The built-in defaults, with the configuration and cache directories of this user.
GlobalFlags default_global_flags(const std::string& config_directory, const std::string& cache_directory);

// The defaults overridden by the VEXA_ environment and by a pre-scan of the arguments for
// "-v"/"--verbose", so that verbose logging starts before the flags are parsed.
GlobalFlags global_flags_from_environment(GlobalFlags defaults, const Environment& environment,
                                          const std::vector<std::string>& arguments);

}  // namespace vexa::cli

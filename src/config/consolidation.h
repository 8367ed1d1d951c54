#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_system.h"
#include "base/logger.h"
#include "config/config.h"

namespace vexa::config {

// The time limit of setup and teardown when the options give none.
inline constexpr base::Duration k_default_script_timeout = std::chrono::seconds(60);

// Where the configuration file is, and whether the user named it.
struct ConfigFileLocation {
  std::string path;
  std::string default_path;
};

// The configuration file's layer: a missing file is no error only at the default path.
base::Result<Config> read_disk_config(base::FileSystem& file_system, const ConfigFileLocation& location);
// Writes the whole configuration as indented JSON, readable by its owner only (it can hold a token).
base::Status write_disk_config(base::FileSystem& file_system, const std::string& path, const Config& config);

// Everything the consolidation reads besides the command line and the script.
struct ConsolidationInputs {
  base::FileSystem& file_system;
  ConfigFileLocation config_file;
  const std::map<std::string, std::string>& environment;
  base::Logger& logger;
};

// Merges the layers: defaults < configuration file < script options < environment < command line,
// then fills the defaults that only apply when nothing was specified.
base::Result<Config> consolidate_config(const ConsolidationInputs& inputs, const Config& command_line,
                                        const Options& script_options);

// Turns the shortcut options into a scenario and validates the result; any problem has exit code 104.
base::Result<Config> derive_and_validate_config(Config config,
                                                const std::function<bool(std::string_view)>& script_exports_function,
                                                base::Logger& logger);

}  // namespace vexa::config

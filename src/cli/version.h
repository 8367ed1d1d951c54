#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/extension_registry.h"

namespace vexa::cli {

// The release this program is.
inline constexpr std::string_view k_version = "v2.0.0-rc1";

// "2.0.0-rc1 (commit/0123456789, V8 10.2.154.26, linux/amd64)".
std::string version_details();
// The whole answer to --version: "vexa v<details>\n", then the extensions block when any.
std::string version_output(const std::string& binary_name, const std::vector<base::Extension>& extensions);
// The `version --json` object.
nlohmann::ordered_json version_json(const std::vector<base::Extension>& extensions);

}  // namespace vexa::cli

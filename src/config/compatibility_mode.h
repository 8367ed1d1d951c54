#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vexa::config {

// How much the script runtime adds to plain ECMAScript.
enum class CompatibilityMode : std::uint8_t { extended = 1, base = 2, experimental_enhanced = 3 };

// "extended", "base", "experimental_enhanced", or "CompatibilityMode(N)".
std::string compatibility_mode_name(CompatibilityMode mode);
// Exact and case-sensitive: "%s does not belong to CompatibilityMode values".
base::Result<CompatibilityMode> parse_compatibility_mode(std::string_view name);
// The option's text as a mode: empty is "extended"; an unknown name lists the valid ones.
base::Result<CompatibilityMode> validate_compatibility_mode(std::string_view text);

}  // namespace vexa::config

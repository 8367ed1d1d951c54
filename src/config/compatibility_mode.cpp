/*
 * Converts compatibility modes to and from their names. Parsing and the list of valid names both
 * walk one table of modes and take each name from the same switch, so the spellings cannot drift
 * apart.
 */
#include "config/compatibility_mode.h"

#include "base/message_format.h"

namespace vexa::config {

namespace {
// A new mode must be added here as well as to the switch, or its name will not parse. The order is
// the one the error message lists.
constexpr CompatibilityMode k_modes[] = {CompatibilityMode::extended, CompatibilityMode::base,
                                         CompatibilityMode::experimental_enhanced};
}

std::string compatibility_mode_name(CompatibilityMode mode) {
  switch (mode) {
    case CompatibilityMode::extended: return "extended";
    case CompatibilityMode::base: return "base";
    case CompatibilityMode::experimental_enhanced: return "experimental_enhanced";
  }
  return base::format_message("CompatibilityMode(%d)", static_cast<int>(mode));
}

base::Result<CompatibilityMode> parse_compatibility_mode(std::string_view name) {
  for (CompatibilityMode mode : k_modes) {
    if (compatibility_mode_name(mode) == name) return mode;
  }
  return base::fail(base::format_message("%s does not belong to CompatibilityMode values", name));
}

base::Result<CompatibilityMode> validate_compatibility_mode(std::string_view text) {
  if (text.empty()) return CompatibilityMode::extended;
  if (auto mode = parse_compatibility_mode(text)) return mode;
  std::string names;
  // The separator closes one quote and opens the next, while the format string supplies the
  // outermost pair.
  for (CompatibilityMode mode : k_modes) names += (names.empty() ? "" : "\", \"") + compatibility_mode_name(mode);
  return base::fail(base::format_message("invalid compatibility mode \"%s\". Use: \"%s\"", text, names));
}

}  // namespace vexa::config

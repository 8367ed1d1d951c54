#pragma once

#include <string_view>

namespace vexa::cli {

// The built-in starter scripts, in the template language of script_template.h.
extern const std::string_view k_minimal_template;
extern const std::string_view k_protocol_template;
extern const std::string_view k_browser_template;

}  // namespace vexa::cli

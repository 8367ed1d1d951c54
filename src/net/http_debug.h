#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/nullable.h"

namespace vexa::net {

// How much of each HTTP exchange the "httpDebug" option logs.
enum class HttpDebugMode : std::uint8_t { off, headers, full };

// What "--http-debug" means when given without a value.
inline constexpr std::string_view k_http_debug_flag_without_value = "headers";

// "" is off and "full" includes bodies; any other text logs headers only, so "headers" (the flag
// without a value) and values from older configurations all still turn debugging on.
HttpDebugMode http_debug_mode(std::string_view option_text);

// The "rps" option as a limit: requests per second when set and positive, else no limit.
std::optional<std::int64_t> request_rate_limit(const base::NullInt& rps);

}  // namespace vexa::net

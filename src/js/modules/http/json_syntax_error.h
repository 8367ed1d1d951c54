#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexa::js::modules::http {

// The message Response.json() raises for a body that is not JSON: "cannot parse json due to an error
// at line L, character C , error: DETAIL". `offset` counts the bytes read up to and including the one
// that failed (1-based); the line and column are those of that byte, a line feed there counting as
// column 1 of the next line.
std::string json_syntax_error_message(std::string_view body, std::size_t offset, std::string_view detail);

// Parses the body only to describe why it is not JSON; the message above, or empty for a valid body.
std::string describe_json_syntax_error(std::string_view body);

}  // namespace vexa::js::modules::http

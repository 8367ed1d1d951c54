#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// Helpers shared by the option value readers of this folder.
namespace vexa::net {

// Splits a comma-separated list, trimming blanks around each item. An empty text is an empty list;
// empty items in a non-empty text are kept so that the caller can refuse them with its own message.
std::vector<std::string> split_option_list(std::string_view text);

// The text without leading and trailing blanks.
std::string_view trim_blanks(std::string_view text);

// ASCII lower case; host names and patterns compare this way.
std::string to_lower_ascii(std::string_view text);

// The message for a JSON value of the wrong shape: "'%s' is not a valid %s value".
base::Error not_a_valid_value(const nlohmann::json& value, std::string_view what);

// A JSON array of texts; anything else is not_a_valid_value(value, what).
base::Result<std::vector<std::string>> string_list_from_json(const nlohmann::json& value, std::string_view what);

}  // namespace vexa::net

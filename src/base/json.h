#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vexa::base {

// For documents whose key order the user sees, such as written results; plain nlohmann::json sorts keys.
using OrderedJson = nlohmann::ordered_json;

// Serialises without throwing: invalid UTF-8 in texts becomes U+FFFD. indent -1 is one line.
std::string dump_json(const nlohmann::json& value, int indent = -1);
std::string dump_json(const OrderedJson& value, int indent = -1);

// Parses one JSON document; a malformed one gives an error naming where it went wrong.
Result<nlohmann::json> parse_json(std::string_view text);
Result<OrderedJson> parse_ordered_json(std::string_view text);

}  // namespace vexa::base

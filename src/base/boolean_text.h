#pragma once

#include <optional>
#include <string_view>

namespace vexa::base {

// "1", "t", "T", "TRUE", "true", "True" and their false forms; anything else is no answer.
std::optional<bool> parse_boolean_text(std::string_view text);

}  // namespace vexa::base

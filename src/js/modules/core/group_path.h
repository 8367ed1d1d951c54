#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vexa::js::modules {

// Joins a group's name to its parent's path: "::login::form".
inline constexpr std::string_view k_group_path_separator = "::";

// "group and check names may not contain '::'".
base::Error group_name_error();

// The path of the group `name` inside the group at `parent`: an empty parent and an empty name give
// the empty (root) path, anything else parent + "::" + name. A name holding "::" fails.
base::Result<std::string> new_group_path(std::string_view parent, std::string_view name);

}  // namespace vexa::js::modules

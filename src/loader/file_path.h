#pragma once

#include <string>
#include <string_view>

namespace vexa::loader {

// An absolute, cleaned path: a path that starts with neither "/" nor "\" is taken relative to the
// base directory. An empty path is a programming error (std::logic_error).
std::string abs(std::string_view base_directory, std::string_view path);

// The directory joined with the name, where the name is cleaned as if it were rooted, so that it
// can never climb above the directory: join_file_path("/d", "../../x") is "/d/x".
std::string join_file_path(std::string_view directory, std::string_view name);

}  // namespace vexa::loader

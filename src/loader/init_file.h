#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_system.h"
#include "loader/url.h"

namespace vexa::loader {

// The directory that relative names given to the init-stage `open` are taken from, for the
// module whose top-level code is running: "file:///-" (standard input) stands for a file in the
// working directory; other file URLs are unescaped file paths; https URLs keep their host.
base::Result<Url> module_directory(std::string_view module_url, const Url& working_directory);

// The path logic of the init-stage `open`: reads `file_path` (absolute, "file://..." or relative
// to `base_directory`) from the "file" file system. A module loaded over https may not read local
// files at all. Directories and files the first initialisation never opened are refused.
base::Result<std::string> read_init_file(base::FileSystem& file_system, const Url& base_directory,
                                         std::string_view file_path);

}  // namespace vexa::loader

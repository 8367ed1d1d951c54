#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/file_system.h"

namespace vexa::loader {

inline constexpr std::string_view k_file_scheme = "file";
inline constexpr std::string_view k_https_scheme = "https";

// The virtual file systems every source is read through, keyed by URL scheme ("file", "https").
// A local test and a test from an archive differ only in what they put here.
using FileSystemTable = std::map<std::string, std::shared_ptr<base::FileSystem>, std::less<>>;

// The table of a test run from local files: "file" is the remembering layer over a read-through
// cache of the host file system, "https" an empty in-memory file system that receives every
// remote module fetched.
FileSystemTable make_local_file_system_table(std::shared_ptr<base::FileSystem> host);

}  // namespace vexa::loader

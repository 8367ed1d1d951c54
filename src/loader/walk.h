#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/file_system.h"

namespace vexa::loader {

// What a walk visitor wants next.
enum class WalkAction : std::uint8_t {
  proceed,
  // Returned for a directory: its entries are not visited. For a file it means proceed.
  skip_directory,
};

// Called for every visited path with its information, or with the error that prevented reading
// it (then `info` is null for a failed stat, and set for a directory that could not be listed).
// A returned error ends the walk with that error.
using WalkVisitor = std::function<base::Result<WalkAction>(const std::string& path, const base::FileInfo* info,
                                                           const base::Error* error)>;

// Visits the root and, below directories, their entries depth-first with the names of each
// directory in lexical order.
base::Status walk(base::FileSystem& file_system, const std::string& root, const WalkVisitor& visitor);

}  // namespace vexa::loader

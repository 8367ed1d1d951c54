#pragma once

#include <string>
#include <string_view>

namespace vexa::cli {

// The form in which a local path is stored in (and read back from) an archive: cleaned, with a
// drive letter as a top-level directory, a network share's host as "nobody", forward slashes, and
// the user name under a home directory ("/home/alice/...") replaced by "nobody", so that an archive
// does not tell who made it.
std::string normalize_and_anonymize_path(std::string_view path);

}  // namespace vexa::cli

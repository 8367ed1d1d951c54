#pragma once

#include <string_view>

namespace vexa::cli {

// Facts about this build, recorded when it was compiled.
struct BuildInfo {
  // The first 10 characters of the source revision; empty for a build outside a repository.
  std::string_view commit;
  // Whether the source tree had uncommitted changes.
  bool dirty;
};

extern const BuildInfo k_build_info;

}  // namespace vexa::cli

/*
 * Builds group paths and refuses names that contain the separator, so that a path can be split
 * back into its names.
 */
#include "js/modules/core/group_path.h"

namespace vexa::js::modules {

base::Error group_name_error() { return base::Error("group and check names may not contain '::'"); }

base::Result<std::string> new_group_path(std::string_view parent, std::string_view name) {
  if (name.find(k_group_path_separator) != std::string_view::npos) return base::fail(group_name_error());
  // Without this case the root's path would come out as "::".
  if (parent.empty() && name.empty()) return std::string();
  std::string path;
  path.reserve(parent.size() + k_group_path_separator.size() + name.size());
  path.append(parent).append(k_group_path_separator).append(name);
  return path;
}

}  // namespace vexa::js::modules

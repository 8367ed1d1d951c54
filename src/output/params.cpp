/*
 * Turns an output's file name into a cleaned absolute path, and fails for a relative name when
 * Params holds no working directory to put before it.
 */
#include "output/params.h"

#include "base/message_format.h"

namespace vexa::output {

base::Result<std::string> resolve_output_path(const Params& params, std::string_view file_name) {
  if (file_name.starts_with('/')) return base::clean_path(file_name);
  if (params.working_directory.empty()) {
    return base::fail(base::format_message("open %s: relative path without a working directory", file_name));
  }
  return base::clean_path(params.working_directory + "/" + std::string(file_name));
}

}  // namespace vexa::output

/*
 * Rewrites a local path into its anonymised archive form by running a fixed sequence of
 * substitutions over the cleaned path.
 */
#include "cli/archive_path.h"

#include <regex>

#include "base/file_system.h"

namespace vexa::cli {

std::string normalize_and_anonymize_path(std::string_view path) {
  static const std::regex volume(R"(^[/\\]?([a-zA-Z]):(.*))");
  static const std::regex network_share(R"(^\\\\[^\\]+)");
  static const std::regex home_directory(R"(^(/[a-zA-Z])?/(Users|home|Documents and Settings)/[^/]+)",
                                         std::regex::icase);
  std::string result = base::clean_path(path);
  result = std::regex_replace(result, volume, "/$1$2", std::regex_constants::format_first_only);
  result = std::regex_replace(result, network_share, "/nobody", std::regex_constants::format_first_only);
  // The network share pattern needs backslashes and the home directory pattern needs forward
  // slashes, so the conversion sits between them: "/C\Users\alice\a.js" becomes
  // "/C/Users/alice/a.js", then "/C/Users/nobody/a.js".
  for (char& character : result) {
    if (character == '\\') character = '/';
  }
  return std::regex_replace(result, home_directory, "$1/$2/nobody", std::regex_constants::format_first_only);
}

}  // namespace vexa::cli

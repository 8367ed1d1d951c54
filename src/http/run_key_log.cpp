/*
 * Turns a path setting into an open key log. An empty path gives a null pointer and no warning;
 * otherwise the warning comes before the open, so it appears even if that fails.
 */
#include "http/run_key_log.h"

#include "base/message_format.h"

namespace vexa::http {

base::Result<std::shared_ptr<TlsKeyLog>> open_run_key_log(std::string_view path, std::string_view working_directory,
                                                          base::Logger& logger) {
  if (path.empty()) return std::shared_ptr<TlsKeyLog>();
  logger.warning(base::format_message("SSLKEYLOGFILE was specified, logging TLS connection keys to '%s'...", path));
  std::string absolute(path);
  // "keys.log" with the working directory "/work" becomes "/work/keys.log".
  if (!path.starts_with('/')) {
    absolute = std::string(working_directory);
    if (!absolute.ends_with('/')) absolute += '/';
    absolute += path;
  }
  auto opened = TlsKeyLog::open(absolute);
  if (!opened) return base::fail(base::Error::wrap(opened.error(), "couldn't get absolute path for keylog file"));
  return std::move(*opened);
}

}  // namespace vexa::http

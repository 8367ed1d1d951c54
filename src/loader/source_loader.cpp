/*
 * Finds the bytes behind a URL or a script name from the command line. read_source tries the name
 * as standard input, then as an existing local file, then as a specifier, and hands the last two
 * to load. load turns the URL into a path with file_system_path and reads it from the file system
 * registered for the scheme. Only an https path that is not found there goes to the network, and
 * the fetched text is stored under that same path.
 */
#include "loader/source_loader.h"

#include "base/message_format.h"
#include "loader/cache_on_read_fs.h"
#include "loader/file_path.h"
#include "loader/specifier.h"

namespace vexa::loader {
namespace {

constexpr std::string_view k_modules_in_containers_address = "https://vexa.dev/docs/using-vexa/modules#containers";

// The pointer is borrowed, so the table must keep the entry while it is in use. Null means that
// the scheme has no file system.
base::FileSystem* find_file_system(const FileSystemTable& file_systems, std::string_view scheme) {
  const auto found = file_systems.find(scheme);
  return found == file_systems.end() ? nullptr : found->second.get();
}

// The file URL of the working directory, ending with "/".
Url working_directory_url(std::string_view pwd) {
  std::string directory = base::clean_path(pwd);
  // Url::directory drops what follows the last slash: "/work" would become "/", while "/work/"
  // stays whole.
  if (!directory.ends_with('/')) directory += '/';
  return file_url(directory);
}

}  // namespace

std::string local_file_not_found_message(std::string_view specifier) {
  return base::format_message(
             "The moduleSpecifier \"%s\" couldn't be found on local disk. Make sure that you've specified the right "
             "path to the file. If you're running vexa using the Docker image make sure you have mounted the local "
             "directory (-v /local/path/:/inside/docker/path) containing your script and modules so that they're "
             "accessible by vexa from inside of the container, see ",
             specifier) +
         std::string(k_modules_in_containers_address) + ".";
}

base::Result<std::string> file_system_path(const Url& url) {
  const std::string text = url.to_string();
  std::string_view rest = text;
  const std::string prefix = url.scheme + ":/";
  if (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
  base::Result<std::string> unescaped = percent_unescape(base::clean_path(rest));
  if (!unescaped) return unescaped;
  // Cleaned a second time because unescaping can produce new dot segments: "%2e%2e" becomes ".."
  // only after the first cleaning.
  std::string path = base::clean_path(*unescaped);
  if (url.scheme == k_https_scheme) {
    // Dot segments in the query or behind escapes must not move a module under another host's
    // name, where it would be served for that host's URL.
    base::Result<std::string> host = percent_unescape(url.authority);
    if (!host || host->empty() || host->find('/') != std::string::npos || !path.starts_with("/" + *host + "/")) {
      return base::fail(base::format_message("the URL %s names a path outside of its host", text));
    }
  }
  return path;
}

base::Result<SourceData> load(base::Logger& logger, const FileSystemTable& file_systems, const Url& url,
                              std::string_view original_specifier, const FetchOptions& fetch_options) {
  const std::string url_text = url.to_string();
  logger.debug("Loading...",
               {{"moduleSpecifier", url_text}, {"originalModuleSpecifier", std::string(original_specifier)}});
  base::Result<std::string> path = file_system_path(url);
  if (!path) return std::unexpected(std::move(path.error()));
  if (url.scheme.empty()) return base::fail(local_file_not_found_message(original_specifier));

  base::FileSystem* file_system = find_file_system(file_systems, url.scheme);
  if (file_system == nullptr) {
    return base::fail(base::format_message("no file system for the scheme %q of %s", url.scheme, url_text));
  }
  base::Result<std::string> data = file_system->read_file(*path);
  if (data) return SourceData{std::move(*data), url, std::nullopt};
  // Only a missing file may lead to a fetch; other read errors go back to the caller unchanged.
  if (!data.error().is(base::ErrorKind::not_found)) return std::unexpected(std::move(data.error()));

  if (url.scheme == k_https_scheme) {
    base::Result<std::string> fetched = fetch_remote_module(logger, url, fetch_options);
    if (!fetched) {
      return base::fail(
          base::format_message("The moduleSpecifier \"%s\" couldn't be retrieved from the resolved url \"%s\". "
                               "Error : \"%s\"",
                               original_specifier, url_text, fetched.error()));
    }
    // Best effort: a failed store only means the next load fetches again.
    (void)file_system->write_file(*path, *fetched);
    return SourceData{std::move(*fetched), url, std::nullopt};
  }
  if (url.scheme == k_file_scheme) return base::fail(local_file_not_found_message(original_specifier));
  return std::unexpected(std::move(data.error()));
}

base::Result<SourceData> read_source(base::Logger& logger, std::string_view src, std::string_view pwd,
                                     const FileSystemTable& file_systems, const StdinReader& stdin_reader,
                                     const FetchOptions& fetch_options) {
  const Url pwd_url = working_directory_url(pwd);
  base::FileSystem* file_system = find_file_system(file_systems, k_file_scheme);
  if (file_system == nullptr) return base::fail("no file system for the scheme \"file\"");

  if (src == "-") {
    base::Result<std::string> data = stdin_reader();
    if (!data) return std::unexpected(std::move(data.error()));
    // Kept in the in-memory layer, so that VUs and archives find the script without stdin.
    auto* layered = dynamic_cast<CacheLayerGetter*>(file_system);
    // When the file system offers no such layer, the script is written to the file system itself.
    base::FileSystem& store = layered != nullptr ? layered->caching_fs() : *file_system;
    if (base::Status stored = store.write_file(k_stdin_path, *data); !stored) {
      return base::fail(base::Error::wrap(stored.error(), "caching data read from -"));
    }
    // The constant is a well-formed URL, so the result is used without a check.
    base::Result<Url> stdin_url = parse_url(k_stdin_url);
    return SourceData{std::move(*data), std::move(*stdin_url), pwd_url};
  }

  if (!src.empty()) {
    const std::string path = abs(base::clean_path(pwd), src);
    // An existing file wins over other readings of the name. This is what lets "a.js" work without
    // "./", since resolve_specifier would refuse it.
    if (file_system->exists(path)) return load(logger, file_systems, file_url(path), src, fetch_options);
  }

  auto resolved = detail::resolve_specifier(pwd_url, src);
  if (!resolved) {
    // A name that is neither a path nor a URL is reported as a missing file, as the check above
    // has already looked for it on disk.
    if (resolved.error().first == detail::ResolveFailure::unresolvable) {
      return base::fail(local_file_not_found_message(src));
    }
    return base::fail(std::move(resolved.error().second));
  }
  return load(logger, file_systems, *resolved, src, fetch_options);
}

}  // namespace vexa::loader

/*
 * Turns the text of an import into a URL without reading anything. detail::resolve_specifier does
 * the work: paths are merged with the referring directory, text without "://" is refused, and the
 * rest is parsed as a full URL whose scheme is then checked. A failure carries a kind beside its
 * error; resolve drops the kind, while read_source uses it to choose its message.
 */
#include "loader/specifier.h"

#include <array>

#include "base/message_format.h"

namespace vexa::loader {
namespace {

// Host names whose bare "host/path" form an old shorthand once expanded; they must now be
// written as the full https URL of the JavaScript file.
constexpr std::array<std::string_view, 2> k_legacy_shorthand_hosts = {"cdnjs.com", "github.com"};

bool starts_with_host(std::string_view specifier, std::string_view host) {
  // The host must be the whole specifier or be followed by a slash, so "github.com/a" matches and
  // "github.community/a" does not.
  return specifier.starts_with(host) && (specifier.size() == host.size() || specifier[host.size()] == '/');
}

}  // namespace

std::string unresolvable_specifier_message(std::string_view specifier) {
  return base::format_message("The moduleSpecifier %q couldn't be recognised as something vexa supports.", specifier);
}

namespace detail {

std::expected<Url, std::pair<ResolveFailure, base::Error>> resolve_specifier(const Url& base,
                                                                             std::string_view specifier) {
  const auto failure = [](ResolveFailure kind, base::Error error) {
    return std::unexpected(std::pair{kind, std::move(error)});
  };
  if (specifier.empty()) return failure(ResolveFailure::other, base::Error("local or remote path required"));

  if (specifier.front() == '.' || specifier.front() == '/') {
    Url directory = base;
    // Url::resolve replaces what follows the last slash. With a base path of "/lib", "./a.js"
    // would otherwise give "/a.js" instead of "/lib/a.js".
    if (!directory.path.ends_with('/')) directory.path += '/';
    base::Result<Url> reference = parse_url(specifier);
    if (!reference) return failure(ResolveFailure::other, std::move(reference.error()));
    // Text that starts with "." or "/" cannot carry a scheme, so the result keeps the base's
    // scheme and an https module stays on https. This holds for "//H/x.js" too, which replaces
    // only the host and path.
    return directory.resolve(*reference);
  }

  // A colon alone is not enough: "file:/x.js" is refused here just like "mylib".
  if (specifier.find("://") == std::string_view::npos) {
    for (std::string_view host : k_legacy_shorthand_hosts) {
      if (!starts_with_host(specifier, host)) continue;
      return failure(ResolveFailure::other,
                     base::Error(base::format_message(
                         "The moduleSpecifier %q starts with %s: such 'special' URLs are no longer supported. "
                         "Use the full URL of the actual JavaScript file instead, such as "
                         "\"https://%s/...\".",
                         specifier, host, host)));
    }
    return failure(ResolveFailure::unresolvable, base::Error(unresolvable_specifier_message(specifier)));
  }

  base::Result<Url> url = parse_url(specifier);
  if (!url) return failure(ResolveFailure::other, std::move(url.error()));
  if (url->scheme != "file" && url->scheme != "https") {
    return failure(ResolveFailure::other,
                   base::Error(base::format_message(
                       "only supported schemes for imports are file and https, %s has `%s`", specifier, url->scheme)));
  }
  // Remote code may never reach the local disk.
  if (url->scheme == "file" && base.scheme == "https") {
    return failure(ResolveFailure::other,
                   base::Error(base::format_message("origin (%s) not allowed to load local file: %s", base.to_string(),
                                                    specifier)));
  }
  return *url;
}

}  // namespace detail

base::Result<Url> resolve(const Url& base, std::string_view specifier) {
  auto resolved = detail::resolve_specifier(base, specifier);
  if (!resolved) return base::fail(std::move(resolved.error().second));
  return std::move(*resolved);
}

}  // namespace vexa::loader

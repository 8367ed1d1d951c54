/*
 * Connects the script engine's hooks for resolving and loading modules to the loader library. Text
 * specifiers become URLs, URLs become source text, and a loader error is handed on unchanged as
 * the result's error. The source map hook is built from the same two steps, so maps and modules
 * share one file system table and one set of fetch options.
 */
#include "js/run/loader_access.h"

#include "loader/source_loader.h"
#include "loader/specifier.h"
#include "loader/url.h"

namespace vexa::js {

namespace {

base::Result<std::string> resolve_text(const std::string& base_url, std::string_view specifier) {
  auto base = loader::parse_url(base_url);
  if (!base) return base::fail(base.error());
  auto url = loader::resolve(*base, specifier);
  if (!url) return base::fail(url.error());
  return url->to_string();
}

}  // namespace

SourceAccess loader_source_access(base::Logger& logger, const loader::FileSystemTable& file_systems,
                                  loader::FetchOptions fetch_options) {
  SourceAccess access;
  access.resolve = &resolve_text;
  // The logger and table are captured by reference and the fetch options by value, so a copy of
  // this function still points at the same two objects.
  access.load = [&logger, &file_systems, fetch_options](const std::string& url_text,
                                                        std::string_view specifier) -> base::Result<std::string> {
    auto url = loader::parse_url(url_text);
    if (!url) return base::fail(url.error());
    auto source = loader::load(logger, file_systems, *url, specifier, fetch_options);
    if (!source) return base::fail(source.error());
    return std::move(source->data);
  };
  return access;
}

SourceMapLoader loader_source_map_loader(base::Logger& logger, const loader::FileSystemTable& file_systems,
                                         loader::FetchOptions fetch_options) {
  // The returned function keeps its own copy of `access`, which therefore outlives this call.
  SourceAccess access = loader_source_access(logger, file_systems, std::move(fetch_options));
  // Resolving against the script's directory applies the origin rule: https maps stay on https.
  return [access](const std::string& script_url, const std::string& address) -> base::Result<std::string> {
    auto url = access.resolve(directory_of(script_url), address);
    if (!url) return base::fail(url.error());
    return access.load(*url, address);
  };
}

}  // namespace vexa::js

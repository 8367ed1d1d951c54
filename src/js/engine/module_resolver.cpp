/*
 * Turns an import specifier into a module record that the VUs of a run share, loading and
 * compiling a script only the first time its URL is asked for. Host specifiers are looked up by
 * name; others become a URL through the given SourceAccess and are then read and compiled. Both
 * paths keep their results in one cache under one mutex: the cache is asked first, then the lock
 * flag, and only then is anything made. Unknown host names are gathered on the way, and callers
 * have to ask for them, since resolving one succeeds.
 */
#include "js/engine/module_resolver.h"

#include <algorithm>

#include "base/message_format.h"
#include "js/engine/module_registry.h"

namespace vexa::js {

namespace {

// A plain prefix test on "vexa" would also take a script called "vexa-utils.js", so the name has
// to match whole or go on with a slash.
bool is_host_specifier(std::string_view specifier) { return specifier == "vexa" || specifier.starts_with("vexa/"); }

base::Error not_previously_resolved(std::string_view specifier) {
  return base::Error(
      base::format_message("the module %q was not previously resolved during initialization (__VU==0)", specifier));
}

// Specifiers that used to name modules and now explain where those went.
const std::map<std::string, std::string, std::less<>>& removed_modules() {
  static const std::map<std::string, std::string, std::less<>> messages = {
      {"vexa/experimental/redis",
       "vexa/experimental/redis has been removed. Please migrate to the new version by changing your import to "
       "'vexa/x/redis'. Read more here: https://orlune.com/docs/vexa/extensions/redis"},
      {"vexa/experimental/browser",
       "vexa/experimental/browser has been graduated, please use vexa/browser instead.Please update your imports to "
       "use vexa/browser instead of vexa/experimental/browser, For more information, see the migration guide at the "
       "link: https://orlune.com/docs/vexa/browser/migration"},
      {"vexa/experimental/grpc",
       "vexa/experimental/grpc has been graduated, please use vexa/net/grpc instead. See "
       "https://orlune.com/docs/vexa/modules/grpc for more information."},
      {"vexa/experimental/timers",
       "vexa/experimental/timers has been graduated, and it's now globally available as defined by standard WebAPIs. "
       "You just need to remove the import."},
      {"vexa/experimental/tracing",
       "vexa/experimental/tracing has been removed. All of it functionality is available as pure JavaScript module. "
       "More info available at the docs: https://orlune.com/docs/vexa/modules/tracing"},
      {"vexa/experimental/webcrypto",
       "vexa/experimental/webcrypto has been graduated and it's now globally available as defined by standard "
       "WebAPIs. You just need to remove the import."},
  };
  return messages;
}

// Every built-in module of vexa; the ones this build lacks fail with their own message rather than
// as unknown extensions.
constexpr std::string_view k_built_in_specifiers[] = {
    "vexa",
    "vexa/browser",
    "vexa/crypto",
    "vexa/crypto/x509",
    "vexa/data",
    "vexa/encoding",
    "vexa/execution",
    "vexa/experimental/csv",
    "vexa/experimental/fs",
    "vexa/experimental/streams",
    "vexa/experimental/websockets",
    "vexa/html",
    "vexa/http",
    "vexa/metrics",
    "vexa/net/grpc",
    "vexa/secrets",
    "vexa/timers",
    "vexa/websockets",
    "vexa/ws",
    "vexa/x/debug",
};

bool is_built_in_specifier(std::string_view specifier) {
  return std::find(std::begin(k_built_in_specifiers), std::end(k_built_in_specifiers), specifier) !=
         std::end(k_built_in_specifiers);
}

}  // namespace

std::set<std::string> ModuleRecord::requested_names() const {
  std::lock_guard lock(m_requested_names_mutex);
  return m_requested_names;
}

void ModuleRecord::add_requested_name(const std::string& name) const {
  std::lock_guard lock(m_requested_names_mutex);
  m_requested_names.insert(name);
}

std::string directory_of(std::string_view url) {
  auto slash = url.rfind('/');
  return slash == std::string_view::npos ? std::string(url) : std::string(url.substr(0, slash + 1));
}

// The js:: prefix is needed because the parameter hides the function of the same name.
// m_source_maps is declared before m_compiler, so it exists by the time the compiler is given it.
ModuleResolver::ModuleResolver(base::Logger& logger, SourceAccess access,
                               std::map<std::string, std::shared_ptr<Module>> host_modules, std::string base_url,
                               SourceMapLoader source_map_loader)
    : m_logger(logger),
      m_access(std::move(access)),
      m_host_modules(js::host_modules(std::move(host_modules))),
      m_base_url(std::move(base_url)),
      m_compiler(logger, std::move(source_map_loader), m_source_maps) {}

ModuleResolver::CachedResult ModuleResolver::resolve_host(std::string_view specifier) {
  auto record = std::make_shared<ModuleRecord>();
  record->key = std::string(specifier);
  // The order decides: a removed name gives its message even when an extension is registered under
  // it, and a registered module wins over the text for a built-in one that this build lacks.
  if (auto removed = removed_modules().find(specifier); removed != removed_modules().end()) {
    record->kind = ModuleRecord::Kind::removed_host;
    record->removed_message = removed->second;
  } else if (auto found = m_host_modules.find(record->key); found != m_host_modules.end()) {
    record->kind = ModuleRecord::Kind::host;
    record->host = found->second;
  } else if (is_built_in_specifier(specifier)) {
    record->kind = ModuleRecord::Kind::removed_host;
    record->removed_message = base::format_message(
        "the built-in module %q is not implemented in this build of vexa yet, so it cannot be imported", specifier);
  } else {
    // An unknown name still makes a record instead of a failure, so the walk over a module graph
    // can go on and one error can list the names together.
    record->kind = ModuleRecord::Kind::unknown_host;
    m_unknown_modules.insert(record->key);
  }
  return record;
}

base::Result<std::shared_ptr<const ModuleRecord>> ModuleResolver::resolve(JsLock& js, const std::string& referrer_url,
                                                                          std::string_view specifier) {
  // Held through loading and compiling, so two VUs that ask for the same URL cannot both build it.
  // The mutex is not recursive: nothing called from here may come back into this resolver.
  std::unique_lock lock(m_mutex);
  if (is_host_specifier(specifier)) {
    if (auto cached = m_cache.find(specifier); cached != m_cache.end()) return cached->second;
    // Checked after the cache, so a locked resolver still answers for known names. This failure is
    // not cached.
    if (m_locked) return base::fail(not_previously_resolved(specifier));
    auto result = resolve_host(specifier);
    m_cache.emplace(std::string(specifier), result);
    return result;
  }

  const std::string base =
      referrer_url.empty() || referrer_url == "file:///-" ? m_base_url : directory_of(referrer_url);
  auto url = m_access.resolve(base, specifier);
  if (!url) return base::fail(url.error());
  if (auto cached = m_cache.find(*url); cached != m_cache.end()) return cached->second;
  if (m_locked) return base::fail(not_previously_resolved(specifier));

  CachedResult result = [&]() -> CachedResult {
    auto source = m_access.load(*url, specifier);
    if (!source) return base::fail(source.error());
    auto compiled = m_compiler.compile(js, *source, *url);
    if (!compiled) return base::fail(compiled.error());
    auto record = std::make_shared<ModuleRecord>();
    record->key = *url;
    record->kind =
        compiled->kind == ModuleKind::commonjs ? ModuleRecord::Kind::commonjs : ModuleRecord::Kind::es_module;
    record->compiled = std::make_shared<const CompiledModule>(std::move(*compiled));
    return record;
  }();
  // Failures of loading and compiling are stored as well, so a later import of the same URL gives
  // the same error without reading again; imported() lists such URLs too. A specifier that gives
  // no URL has no key and is tried afresh.
  m_cache.emplace(*url, result);
  return result;
}

base::Result<std::string> ModuleResolver::resolve_url(const std::string& module_url, std::string_view specifier) const {
  return m_access.resolve(module_url.empty() ? m_base_url : directory_of(module_url), specifier);
}

void ModuleResolver::lock() {
  std::lock_guard lock(m_mutex);
  m_locked = true;
}

bool ModuleResolver::locked() const {
  std::lock_guard lock(m_mutex);
  return m_locked;
}

std::vector<std::string> ModuleResolver::imported() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> keys;
  for (const auto& [key, result] : m_cache) keys.push_back(key);
  return keys;
}

std::vector<std::string> ModuleResolver::unknown_modules() const {
  std::lock_guard lock(m_mutex);
  return {m_unknown_modules.begin(), m_unknown_modules.end()};
}

std::optional<base::Error> ModuleResolver::unknown_modules_error() const {
  // unknown_modules() takes the mutex itself, so it must not be held here.
  auto unknown = unknown_modules();
  if (unknown.empty()) return std::nullopt;
  std::string list;
  for (const auto& name : unknown) list += (list.empty() ? "" : ", ") + base::quote_text(name);
  return base::Error(base::format_message(
      "unknown modules [%s] were tried to be loaded, but couldn't - this likely means automatic extension resolution "
      "is required or a custom vexa binary with the required extensions",
      list));
}

}  // namespace vexa::js

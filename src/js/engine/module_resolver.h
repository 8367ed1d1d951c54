#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/logger.h"
#include "js/engine/compiled_module.h"
#include "js/engine/compiler.h"
#include "js/engine/module.h"

namespace vexa::js {

// What a specifier names, shared by every VU of the run.
struct ModuleRecord {
  enum class Kind : std::uint8_t { host, unknown_host, removed_host, commonjs, es_module };
  Kind kind = Kind::es_module;
  // The specifier for host modules, the resolved URL for scripts.
  std::string key;
  std::shared_ptr<const CompiledModule> compiled;
  std::shared_ptr<Module> host;
  // Why a removed module, or a built-in module this build does not have yet, cannot be imported.
  std::string removed_message;

  // Names that importers asked of this host or CommonJS module and that it does not export: they
  // import as undefined. Learnt while the first runtime links, so later runtimes make the module
  // with them from the start.
  std::set<std::string> requested_names() const;
  void add_requested_name(const std::string& name) const;

 private:
  mutable std::mutex m_requested_names_mutex;
  mutable std::set<std::string> m_requested_names;
};

// Turns a specifier into a URL against a base URL, and reads the bytes behind a URL.
struct SourceAccess {
  std::function<base::Result<std::string>(const std::string& base_url, std::string_view specifier)> resolve;
  std::function<base::Result<std::string>(const std::string& url, std::string_view original_specifier)> load;
};

// Resolves specifiers and compiles script modules once per test run; its host modules are the
// ones given plus every "js" extension registered when it is made. Written only while the
// first initialisation runs; once locked it only answers from its cache, so no VU can load
// anything the first initialisation did not.
class ModuleResolver {
 public:
  ModuleResolver(base::Logger& logger, SourceAccess access, std::map<std::string, std::shared_ptr<Module>> host_modules,
                 std::string base_url, SourceMapLoader source_map_loader);

  // The record for a specifier imported by the module at `referrer_url` (the base URL when empty).
  // Compilation needs an entered runtime: the first one compiles, every other compiles from the cache.
  base::Result<std::shared_ptr<const ModuleRecord>> resolve(JsLock& js, const std::string& referrer_url,
                                                            std::string_view specifier);
  // The URL a specifier names from the module at `module_url`, without reading anything.
  base::Result<std::string> resolve_url(const std::string& module_url, std::string_view specifier) const;
  void lock();
  bool locked() const;
  // Every cache key: the specifiers of host modules and the URLs of script modules.
  std::vector<std::string> imported() const;
  // The host specifiers asked for that are not registered, sorted.
  std::vector<std::string> unknown_modules() const;
  // "unknown modules [...] were tried to be loaded, ..." when any, else nothing.
  std::optional<base::Error> unknown_modules_error() const;

  const std::string& base_url() const { return m_base_url; }
  const SourceMapRegistry& source_maps() const { return m_source_maps; }

 private:
  using CachedResult = base::Result<std::shared_ptr<const ModuleRecord>>;
  CachedResult resolve_host(std::string_view specifier);

  base::Logger& m_logger;
  SourceAccess m_access;
  std::map<std::string, std::shared_ptr<Module>> m_host_modules;
  std::string m_base_url;
  SourceMapRegistry m_source_maps;
  Compiler m_compiler;
  mutable std::mutex m_mutex;
  std::map<std::string, CachedResult, std::less<>> m_cache;
  std::set<std::string> m_unknown_modules;
  bool m_locked = false;
};

// The directory URL of a module URL: everything up to and including its last "/".
std::string directory_of(std::string_view url);

}  // namespace vexa::js

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/logger.h"
#include "js/engine/compiled_module.h"
#include "js/engine/js_lock.h"
#include "js/engine/source_map_registry.h"

namespace vexa::js {

// Reads the source map that a script's "sourceMappingURL" comment names, resolving the address
// against the script's URL; an empty function turns source maps off.
using SourceMapLoader =
    std::function<base::Result<std::string>(const std::string& script_url, const std::string& address)>;

// Compiles every source of a test run once: decides between ES module and CommonJS, strips the
// types of TypeScript after a failed parse, loads source maps and records a code cache.
class Compiler {
 public:
  Compiler(base::Logger& logger, SourceMapLoader source_map_loader, SourceMapRegistry& source_maps);

  // A syntax error names the file, line and column of the user's source.
  base::Result<CompiledModule> compile(JsLock& js, std::string_view source, const std::string& url);

 private:
  base::Logger& m_logger;
  SourceMapLoader m_source_map_loader;
  SourceMapRegistry& m_source_maps;
};

// The module's code compiled in this runtime from its code cache.
v8::MaybeLocal<v8::Module> instantiate_es_module(JsLock& js, const CompiledModule& compiled);
// The CommonJS program bound to this runtime; running it gives the wrapper function.
v8::MaybeLocal<v8::Script> instantiate_commonjs(JsLock& js, const CompiledModule& compiled);

}  // namespace vexa::js

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexa::js {

class SourceMap;

enum class ModuleKind : std::uint8_t { es_module, commonjs };

// A source compiled once per test run. Every runtime compiles the same code again, from the code
// cache that the first compilation produced, so parsing happens once however many VUs run it.
struct CompiledModule {
  ModuleKind kind = ModuleKind::es_module;
  std::string url;
  // What the engine compiles: the source, wrapped for CommonJS and stripped of types for TypeScript.
  std::string code;
  // Maps positions in `code` back to the user's source; null when there is none.
  std::shared_ptr<const SourceMap> source_map;
  std::shared_ptr<const std::vector<std::uint8_t>> code_cache;
};

}  // namespace vexa::js

#include "js/engine/compiler.h"

#include "base/message_format.h"
#include "js/engine/commonjs_wrapper.h"
#include "js/engine/script_errors.h"
#include "js/engine/source_map.h"
#include "js/engine/source_map_registry.h"
#include "js/engine/typescript_stripper.h"

namespace vexa::js {

namespace {

enum class Grammar : std::uint8_t { module, script };

v8::ScriptOrigin origin_for(JsLock& js, const std::string& url, Grammar grammar) {
  return v8::ScriptOrigin(js.isolate, js.string(url), 0, 0, false, -1, v8::Local<v8::Value>(), false, false,
                          grammar == Grammar::module);
}

std::unique_ptr<v8::ScriptCompiler::CachedData> cached_data(const CompiledModule& compiled) {
  if (!compiled.code_cache || compiled.code_cache->empty()) return nullptr;
  return std::make_unique<v8::ScriptCompiler::CachedData>(compiled.code_cache->data(),
                                                          static_cast<int>(compiled.code_cache->size()),
                                                          v8::ScriptCompiler::CachedData::BufferNotOwned);
}

std::shared_ptr<const std::vector<std::uint8_t>> take_cache(v8::ScriptCompiler::CachedData* data) {
  if (data == nullptr) return nullptr;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(data->data, data->data + data->length);
  delete data;
  return bytes;
}

// One attempt to compile a text in one grammar; the error is the engine's syntax error.
struct Attempt {
  v8::Local<v8::Module> module;
  v8::Local<v8::UnboundScript> script;
  std::optional<base::Error> error;
};

Attempt try_compile(JsLock& js, const std::string& code, const std::string& url, Grammar grammar,
                    const SourceMap* source_map) {
  v8::TryCatch try_catch(js.isolate);
  v8::ScriptCompiler::Source source(js.string(code), origin_for(js, url, grammar));
  Attempt attempt;
  bool compiled = grammar == Grammar::module
                      ? v8::ScriptCompiler::CompileModule(js.isolate, &source).ToLocal(&attempt.module)
                      : v8::ScriptCompiler::CompileUnboundScript(js.isolate, &source).ToLocal(&attempt.script);
  if (!compiled) attempt.error = syntax_error_from(js, try_catch, source_map);
  return attempt;
}

bool is_typescript_candidate(const std::string& url) { return url.ends_with(".ts") || url == "file:///-"; }

// CommonJS runs in strict mode. The directive shares the wrapper's first line, so no line moves.
constexpr std::string_view k_strict_directive = "'use strict';";

// Whether a module that imports nothing uses top-level await. Linking such a module resolves
// nothing and runs nothing; only a linked module says whether it is async.
bool has_top_level_await(JsLock& js, v8::Local<v8::Module> module) {
  if (module->GetModuleRequests()->Length() != 0) return false;
  auto resolve_nothing = [](v8::Local<v8::Context>, v8::Local<v8::String>, v8::Local<v8::FixedArray>,
                            v8::Local<v8::Module>) -> v8::MaybeLocal<v8::Module> { return {}; };
  v8::TryCatch try_catch(js.isolate);
  return module->InstantiateModule(js.context, resolve_nothing).FromMaybe(false) && module->IsGraphAsync();
}

}  // namespace

Compiler::Compiler(base::Logger& logger, SourceMapLoader source_map_loader, SourceMapRegistry& source_maps)
    : m_logger(logger), m_source_map_loader(std::move(source_map_loader)), m_source_maps(source_maps) {}

base::Result<CompiledModule> Compiler::compile(JsLock& js, std::string_view source_text, const std::string& url) {
  v8::HandleScope handle_scope(js.isolate);
  std::string source(source_text);

  // The source map named by the text itself, if source maps are on and it loads. A map that cannot
  // be used costs one warning, never the compilation.
  auto parsed_map = [](const std::string& bytes) -> base::Result<std::shared_ptr<const SourceMap>> {
    if (bytes.empty()) return nullptr;
    auto map = SourceMap::parse(bytes);
    if (!map) return base::fail(map.error());
    return std::make_shared<const SourceMap>(std::move(*map));
  };
  std::string map_bytes;
  std::shared_ptr<const SourceMap> source_map;
  if (m_source_map_loader) {
    if (auto comment = find_source_mapping_url(source)) {
      const std::string address(comment->url);
      base::Result<std::string> bytes =
          is_inline_source_map_url(address) ? decode_inline_source_map(address) : m_source_map_loader(url, address);
      auto map = bytes ? parsed_map(*bytes) : base::Result<std::shared_ptr<const SourceMap>>(base::fail(bytes.error()));
      if (map) {
        map_bytes = std::move(*bytes);
        source_map = std::move(*map);
      } else {
        m_logger.warning(base::format_message("Couldn't load source map for %s", url),
                         {{"error", map.error().message()}});
      }
    }
  }

  std::string code = source;
  Attempt as_module = try_compile(js, code, url, Grammar::module, source_map.get());

  // TypeScript is stripped only when the text does not parse as it is.
  if (as_module.error && is_typescript_candidate(url)) {
    auto stripped = strip_types(source, url);
    if (!stripped) return base::fail(stripped.error());
    code = stripped->code;
    map_bytes = stripped->source_map;
    auto map = parsed_map(map_bytes);
    source_map = map ? *map : nullptr;
    as_module = try_compile(js, code, url, Grammar::module, source_map.get());
  }

  // A text that also compiles as the body of the CommonJS wrapper has no import or export, and is
  // CommonJS unless it awaits at its top level. When the wrapper moved the lines, the map moves with them.
  // The wrapper's own warning (an inline map it could not shift) matters only if CommonJS is chosen.
  base::NullLogger quiet;
  WrappedSource wrapped = wrap_commonjs(code, url, quiet);
  std::shared_ptr<const SourceMap> wrapped_map = source_map;
  if (source_map && wrapped.lines_moved) {
    auto shifted = shift_source_map_by_one_line(map_bytes);
    auto map = shifted ? parsed_map(*shifted) : base::Result<std::shared_ptr<const SourceMap>>(nullptr);
    wrapped_map = map ? *map : nullptr;
  }
  wrapped.text.insert(0, k_strict_directive);
  Attempt as_script = try_compile(js, wrapped.text, url, Grammar::script, wrapped_map.get());
  // `await (x)` compiles in a script too, with `await` as a name; as a module it is top-level await.
  const bool awaits = !as_module.error && !as_script.error && code.find("await") != std::string::npos &&
                      has_top_level_await(js, as_module.module);

  CompiledModule compiled;
  compiled.url = url;
  if (!as_script.error && !awaits) {
    if (!wrapped.warning.empty()) m_logger.warning(wrapped.warning);
    compiled.kind = ModuleKind::commonjs;
    compiled.code = std::move(wrapped.text);
    compiled.source_map = wrapped_map;
    compiled.code_cache = take_cache(v8::ScriptCompiler::CreateCodeCache(as_script.script));
  } else if (!as_module.error) {
    compiled.kind = ModuleKind::es_module;
    compiled.code = std::move(code);
    compiled.source_map = source_map;
    compiled.code_cache = take_cache(v8::ScriptCompiler::CreateCodeCache(as_module.module->GetUnboundModuleScript()));
  } else {
    return base::fail(*as_module.error);
  }
  m_source_maps.add(url, compiled.source_map);
  return compiled;
}

v8::MaybeLocal<v8::Module> instantiate_es_module(JsLock& js, const CompiledModule& compiled) {
  auto cache = cached_data(compiled);
  const bool with_cache = cache != nullptr;
  v8::ScriptCompiler::Source source(js.string(compiled.code), origin_for(js, compiled.url, Grammar::module),
                                    cache.release());
  return v8::ScriptCompiler::CompileModule(
      js.isolate, &source, with_cache ? v8::ScriptCompiler::kConsumeCodeCache : v8::ScriptCompiler::kNoCompileOptions);
}

v8::MaybeLocal<v8::Script> instantiate_commonjs(JsLock& js, const CompiledModule& compiled) {
  auto cache = cached_data(compiled);
  const bool with_cache = cache != nullptr;
  v8::ScriptCompiler::Source source(js.string(compiled.code), origin_for(js, compiled.url, Grammar::script),
                                    cache.release());
  return v8::ScriptCompiler::Compile(
      js.context, &source, with_cache ? v8::ScriptCompiler::kConsumeCodeCache : v8::ScriptCompiler::kNoCompileOptions);
}

}  // namespace vexa::js

#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "js/engine/js_lock.h"
#include "js/engine/module.h"
#include "js/engine/module_resolver.h"

namespace vexa::js {

// One runtime's view of the run's modules: its own instance of every module it imports, created
// from the shared records. Lives in one VU's runtime, used only from that VU's task, and is
// destroyed before the runtime's isolate.
class ModuleSystem {
 public:
  ModuleSystem(ModuleResolver& resolver, VU& vu);
  ~ModuleSystem();
  ModuleSystem(const ModuleSystem&) = delete;
  ModuleSystem& operator=(const ModuleSystem&) = delete;

  // Binds the module system to the runtime's context: the engine's module hooks and `require`.
  void attach(JsLock& js);
  static ModuleSystem* from(v8::Local<v8::Context> context);

  // Resolves, links and evaluates the main module; the answer is the evaluation's promise.
  base::Result<v8::Local<v8::Promise>> run_main(JsLock& js, const std::string& main_url);
  // The namespace of an evaluated module of this runtime.
  base::Result<v8::Local<v8::Object>> namespace_of(JsLock& js, const std::string& key);
  // `require` as a script calls it from the module at `calling_url`.
  base::Result<v8::Local<v8::Value>> require(JsLock& js, std::string_view specifier, const std::string& calling_url);
  // The URL of the module whose top-level code the innermost running `require` runs (the script
  // of the frame just inside that `require`); empty when no `require` runs.
  base::Result<std::string> currently_required_module(JsLock& js) const;

 private:
  struct RuntimeModule;
  base::Result<v8::Local<v8::Module>> module_for(JsLock& js, const std::shared_ptr<const ModuleRecord>& record);
  base::Result<v8::Local<v8::Module>> resolve_in(JsLock& js, const std::string& referrer_url,
                                                 std::string_view specifier);
  base::Result<v8::Local<v8::Object>> run_commonjs(JsLock& js, const ModuleRecord& record);
  base::Status link_and_evaluate(JsLock& js, v8::Local<v8::Module> module, v8::Local<v8::Promise>* promise);
  // Links and evaluates an ES module graph with its CommonJS modules run in import order.
  base::Status evaluate_in_order(JsLock& js, v8::Local<v8::Module> module, const std::string& key,
                                 v8::Local<v8::Promise>* promise);
  struct OrderedModule {
    std::string key;
    // Set for a CommonJS module, empty for an ES module.
    std::shared_ptr<const ModuleRecord> commonjs;
  };
  bool order_graph(JsLock& js, const std::string& key, std::set<std::string, std::less<>>& seen,
                   std::vector<OrderedModule>& order);
  // After a link failed on a name that a host or CommonJS module lacks: makes that module again
  // with the name (as undefined). False when the failure was anything else.
  bool add_missing_export(JsLock& js, const v8::TryCatch& try_catch);
  v8::Local<v8::Module> make_synthetic_module(JsLock& js, const std::string& key, RuntimeModule& runtime_module);
  const std::string* key_of(v8::Local<v8::Module> module);

  static v8::MaybeLocal<v8::Module> resolve_callback(v8::Local<v8::Context> context, v8::Local<v8::String> specifier,
                                                     v8::Local<v8::FixedArray> import_assertions,
                                                     v8::Local<v8::Module> referrer);
  static v8::MaybeLocal<v8::Value> evaluate_synthetic(v8::Local<v8::Context> context, v8::Local<v8::Module> module);
  static void initialize_import_meta(v8::Local<v8::Context> context, v8::Local<v8::Module> module,
                                     v8::Local<v8::Object> meta);
  static v8::MaybeLocal<v8::Promise> import_dynamically(v8::Local<v8::Context> context,
                                                        v8::Local<v8::Data> host_defined_options,
                                                        v8::Local<v8::Value> resource_name,
                                                        v8::Local<v8::String> specifier,
                                                        v8::Local<v8::FixedArray> import_assertions);

  ModuleResolver& m_resolver;
  VU& m_vu;
  std::map<std::string, std::unique_ptr<RuntimeModule>, std::less<>> m_modules;
  std::unordered_multimap<int, std::string> m_keys_by_hash;
  // For each running `require`, innermost last: how many script frames were on the stack when it
  // was called.
  std::vector<int> m_require_depths;
};

// "the \"require\" function is only available in the init stage ...".
std::string init_stage_only_message(std::string_view function);

// Where the module system keeps itself in a context's embedder data.
inline constexpr int k_module_system_embedder_slot = 1;

}  // namespace vexa::js

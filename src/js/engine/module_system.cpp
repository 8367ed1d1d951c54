/*
 * Gives a VU's runtime its own V8 modules for the records that the shared ModuleResolver hands
 * out. module_for is the centre: static imports, dynamic imports, require() and the main script go
 * through it, and it keeps one entry per key in m_modules. Script modules become V8 source
 * modules, while host and CommonJS modules become synthetic ones whose values are set on
 * evaluation. Running goes from evaluate_in_order, which runs CommonJS before its importers link,
 * to link_and_evaluate. attach has to run before scripts do, because the V8 callbacks find their
 * ModuleSystem through a slot in the context.
 */
#include "js/engine/module_system.h"

#include <algorithm>

#include "base/message_format.h"
#include "js/engine/binding_errors.h"
#include "js/engine/script_errors.h"

namespace vexa::js {

// A module as it exists in this runtime.
struct ModuleSystem::RuntimeModule {
  // For a synthetic module this handle changes when add_missing_export makes the module again, so
  // read it from here rather than keeping an older one.
  v8::Global<v8::Module> module;
  // Host and CommonJS modules: the values their bindings take when the synthetic module evaluates.
  std::vector<std::pair<std::string, v8::Global<v8::Value>>> bindings;
  // Host modules: kept here so that the instance lives as long as the values it exported into this
  // runtime.
  std::unique_ptr<Instance> instance;
  // CommonJS: the final module.exports.
  v8::Global<v8::Object> commonjs_exports;
  // Host modules: the value require() gives.
  v8::Global<v8::Value> required_value;
  // Where a name the module does not export is looked up: the CommonJS exports, or the default
  // object of a host module without named exports; empty when such names are undefined.
  v8::Global<v8::Object> lookup_object;
};

namespace {

base::Error pending_exception_error(JsLock& js, const v8::TryCatch& try_catch, const ModuleResolver& resolver) {
  return script_exception_from(js, try_catch, resolver.source_maps());
}

std::vector<v8::Local<v8::String>> export_names(
    JsLock& js, const std::vector<std::pair<std::string, v8::Global<v8::Value>>>& bindings) {
  std::vector<v8::Local<v8::String>> names;
  for (const auto& [name, value] : bindings) names.push_back(js.string(name));
  return names;
}

// The own enumerable keys of an object as texts.
std::vector<std::string> own_keys(JsLock& js, v8::Local<v8::Object> object) {
  std::vector<std::string> keys;
  v8::Local<v8::Array> names;
  // V8 leaves out symbols and inherited names here. A failure gives an empty list, and a key that
  // cannot be read is left out.
  if (!object->GetOwnPropertyNames(js.context).ToLocal(&names)) return keys;
  for (std::uint32_t index = 0; index < names->Length(); ++index) {
    v8::Local<v8::Value> name;
    if (names->Get(js.context, index).ToLocal(&name)) keys.push_back(js.text(name));
  }
  return keys;
}

// How deep `open` and `require` look into the call stack.
constexpr int k_stack_frame_limit = 1000;

int stack_depth(v8::Isolate* isolate) {
  return v8::StackTrace::CurrentStackTrace(isolate, k_stack_frame_limit)->GetFrameCount();
}

// The importer's specifier and the name from the engine's "The requested module '%s' does not
// provide an export named '%s'".
std::optional<std::pair<std::string, std::string>> missing_export(const std::string& message) {
  // "The requested module './a.cjs' does not provide an export named 'b'" gives the pair "./a.cjs"
  // and "b". The texts have to match the engine's wording exactly; otherwise the caller reports
  // the link error as it stands.
  constexpr std::string_view k_lead = "The requested module '";
  constexpr std::string_view k_middle = "' does not provide an export named '";
  if (!message.starts_with(k_lead) || !message.ends_with("'")) return std::nullopt;
  const auto middle = message.rfind(k_middle);
  if (middle == std::string::npos || middle < k_lead.size()) return std::nullopt;
  const auto name_start = middle + k_middle.size();
  // A message that ends right after the opening quote of the name also ends with a quote and so
  // passes the first test; the length computed below would then wrap below zero.
  if (name_start >= message.size()) return std::nullopt;
  return std::pair{message.substr(k_lead.size(), middle - k_lead.size()),
                   message.substr(name_start, message.size() - 1 - name_start)};
}

}  // namespace

std::string init_stage_only_message(std::string_view function) {
  return base::format_message(
      "the \"%s\" function is only available in the init stage (i.e. the global scope), see "
      "https://vexa.dev/docs/using-vexa/test-lifecycle for more information",
      function);
}

ModuleSystem::ModuleSystem(ModuleResolver& resolver, VU& vu) : m_resolver(resolver), m_vu(vu) {}

ModuleSystem::~ModuleSystem() = default;

void ModuleSystem::attach(JsLock& js) {
  // The callbacks below are plain functions without captures, so this slot is their only way back
  // to the object. The ModuleSystem therefore has to outlive script runs in this context.
  js.context->SetAlignedPointerInEmbedderData(k_module_system_embedder_slot, this);
  js.isolate->SetHostInitializeImportMetaObjectCallback(&ModuleSystem::initialize_import_meta);
  js.isolate->SetHostImportModuleDynamicallyCallback(&ModuleSystem::import_dynamically);

  auto require_function = [](const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    JsLock js{isolate, isolate->GetCurrentContext()};
    ModuleSystem* system = ModuleSystem::from(js.context);
    if (!system->m_vu.in_init_stage()) {
      throw_error(js, base::Error(init_stage_only_message("require")));
      return;
    }
    if (info.Length() < 1 || !info[0]->IsString()) {
      throw_error(js, base::Error("require() can't be used with an empty specifier"));
      return;
    }
    // The calling module is the script of the innermost frame.
    std::string calling_url;
    v8::Local<v8::StackTrace> stack = v8::StackTrace::CurrentStackTrace(isolate, 1);
    // Without a script frame the URL stays empty, and the resolver then uses its base URL.
    if (stack->GetFrameCount() > 0) calling_url = js.text(stack->GetFrame(isolate, 0)->GetScriptName());
    // The depth is a stack because a required module can call require() itself.
    // currently_required_module compares the top entry with the depth at its own call. The entry
    // is taken off before a failure is thrown, so both outcomes leave the stack balanced.
    system->m_require_depths.push_back(stack_depth(isolate));
    auto value = system->require(js, js.text(info[0]), calling_url);
    system->m_require_depths.pop_back();
    if (!value) {
      throw_error(js, value.error());
      return;
    }
    info.GetReturnValue().Set(*value);
  };
  v8::Local<v8::Function> require;
  if (v8::Function::New(js.context, require_function).ToLocal(&require)) {
    js.context->Global()->Set(js.context, js.string("require"), require).Check();
  }
}

ModuleSystem* ModuleSystem::from(v8::Local<v8::Context> context) {
  return static_cast<ModuleSystem*>(context->GetAlignedPointerFromEmbedderData(k_module_system_embedder_slot));
}

const std::string* ModuleSystem::key_of(v8::Local<v8::Module> module) {
  // Identity hashes are not unique, so every entry with this hash is compared with the live
  // handle. A synthetic module that was made again leaves its old hash entry behind; the old
  // handle no longer equals the stored one, so it finds no key.
  auto [first, last] = m_keys_by_hash.equal_range(module->GetIdentityHash());
  for (auto at = first; at != last; ++at) {
    auto found = m_modules.find(at->second);
    if (found != m_modules.end() && found->second->module == module) return &found->first;
  }
  return nullptr;
}

base::Result<v8::Local<v8::Object>> ModuleSystem::run_commonjs(JsLock& js, const ModuleRecord& record) {
  v8::TryCatch try_catch(js.isolate);
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> wrapper;
  // The compiled script only evaluates to the wrapper function; the module's own code runs in the
  // Call below, with the exports object as its "this".
  if (!instantiate_commonjs(js, *record.compiled).ToLocal(&script) || !script->Run(js.context).ToLocal(&wrapper)) {
    return base::fail(pending_exception_error(js, try_catch, m_resolver));
  }
  // A text that closes the wrapper itself ("}); ...") can evaluate to something else: bad input.
  if (!wrapper->IsFunction()) {
    return base::fail(base::format_message(
        "the CommonJS module %s closes its own module wrapper; check it for an unbalanced \"})\"", record.key));
  }
  v8::Local<v8::Object> module = v8::Object::New(js.isolate);
  v8::Local<v8::Object> exports = v8::Object::New(js.isolate);
  if (!module->Set(js.context, js.string("exports"), exports).FromMaybe(false)) {
    return base::fail(pending_exception_error(js, try_catch, m_resolver));
  }
  v8::Local<v8::Value> arguments[] = {module, exports};
  if (wrapper.As<v8::Function>()->Call(js.context, exports, 2, arguments).IsEmpty()) {
    return base::fail(pending_exception_error(js, try_catch, m_resolver));
  }
  v8::Local<v8::Value> final_exports;
  // Read back instead of using the object made above, because the script may have assigned a new
  // value to module.exports.
  if (!module->Get(js.context, js.string("exports")).ToLocal(&final_exports)) {
    return base::fail(pending_exception_error(js, try_catch, m_resolver));
  }
  if (final_exports->IsNull()) return base::fail("CommonJS's exports must not be null");
  v8::Local<v8::Object> object;
  // A primitive is boxed, so "module.exports = 5" gives a Number object. Undefined cannot be
  // converted, and the TypeError from V8 becomes the failure.
  if (!final_exports->ToObject(js.context).ToLocal(&object)) {
    return base::fail(pending_exception_error(js, try_catch, m_resolver));
  }
  return object;
}

base::Result<v8::Local<v8::Module>> ModuleSystem::module_for(JsLock& js,
                                                             const std::shared_ptr<const ModuleRecord>& record) {
  // One module per key and runtime: importers share it, and a CommonJS script that has an entry
  // does not run again. An entry is added only once the module's values are known, so a failure
  // leaves none behind and a later call starts over.
  if (auto found = m_modules.find(record->key); found != m_modules.end()) {
    return found->second->module.Get(js.isolate);
  }
  if (record->kind == ModuleRecord::Kind::removed_host) return base::fail(record->removed_message);

  auto runtime_module = std::make_unique<RuntimeModule>();
  v8::Local<v8::Module> module;
  v8::TryCatch try_catch(js.isolate);
  switch (record->kind) {
    case ModuleRecord::Kind::es_module:
      if (!instantiate_es_module(js, *record->compiled).ToLocal(&module)) {
        return base::fail(pending_exception_error(js, try_catch, m_resolver));
      }
      break;
    case ModuleRecord::Kind::commonjs: {
      // The exported names of CommonJS are only known once it ran, so it runs when first imported.
      auto exports = run_commonjs(js, *record);
      if (!exports) return base::fail(exports.error());
      runtime_module->commonjs_exports.Reset(js.isolate, *exports);
      runtime_module->lookup_object.Reset(js.isolate, *exports);
      v8::Local<v8::Value> default_value;
      // The default import is the script's own "default" if it has one, else the whole exports
      // object. With exports {a: 1} the default is that object and "a" is 1; with {default: f, a:
      // 1} the default is f. A getter that throws counts as having none.
      if (!(*exports)->Get(js.context, js.string("default")).ToLocal(&default_value) || default_value->IsUndefined()) {
        default_value = *exports;
      }
      runtime_module->bindings.emplace_back("default", v8::Global<v8::Value>(js.isolate, default_value));
      for (const auto& key : own_keys(js, *exports)) {
        // Already added above; a synthetic module must not be given the same export name twice.
        if (key == "default") continue;
        v8::Local<v8::Value> value;
        // A property whose getter throws gets no binding here, and the import of the others still
        // works.
        if ((*exports)->Get(js.context, js.string(key)).ToLocal(&value)) {
          runtime_module->bindings.emplace_back(key, v8::Global<v8::Value>(js.isolate, value));
        }
      }
      break;
    }
    case ModuleRecord::Kind::host: {
      // The Module in the record is shared by the run, while the instance belongs to this runtime
      // and this VU.
      runtime_module->instance = record->host->new_module_instance(js, m_vu);
      Exports exports = runtime_module->instance->exports(js);
      v8::Local<v8::Object> named_object = v8::Object::New(js.isolate);
      for (const auto& [name, value] : exports.named) named_object->Set(js.context, js.string(name), value).Check();
      // A module with named exports alone gets the object that holds them as its default, so
      // "import m from" works for it as well.
      v8::Local<v8::Value> default_value =
          exports.default_export.IsEmpty() ? v8::Local<v8::Value>(named_object) : exports.default_export;
      runtime_module->bindings.emplace_back("default", v8::Global<v8::Value>(js.isolate, default_value));
      // With named exports the lookup object stays empty, so an unlisted name imports as
      // undefined. Without them, the properties of the default object serve as named exports, and
      // names that own_keys does not list are still looked up on that object when an importer
      // asks.
      if (exports.has_named) {
        for (const auto& [name, value] : exports.named) {
          runtime_module->bindings.emplace_back(name, v8::Global<v8::Value>(js.isolate, value));
        }
      } else if (default_value->IsObject()) {
        runtime_module->lookup_object.Reset(js.isolate, default_value.As<v8::Object>());
        for (const auto& key : own_keys(js, default_value.As<v8::Object>())) {
          v8::Local<v8::Value> value;
          if (default_value.As<v8::Object>()->Get(js.context, js.string(key)).ToLocal(&value)) {
            runtime_module->bindings.emplace_back(key, v8::Global<v8::Value>(js.isolate, value));
          }
        }
      }
      // What require() gives: named exports plus the default and the interop mark when both exist.
      v8::Local<v8::Value> required = default_value;
      // For a module with a default f and a named g, require() gives {g, default: f, __esModule:
      // true}. With only named exports it gives {g}, and with only a default it gives f itself.
      if (exports.has_named) {
        required = named_object;
        if (!exports.default_export.IsEmpty()) {
          named_object->Set(js.context, js.string("default"), exports.default_export).Check();
          named_object->Set(js.context, js.string("__esModule"), v8::True(js.isolate)).Check();
        }
      }
      runtime_module->required_value.Reset(js.isolate, required);
      break;
    }
    // An unknown host module goes on without bindings, so its importers can link and
    // unknown_modules_error can name it. A removed one has already failed above and is listed only
    // to complete the switch.
    case ModuleRecord::Kind::unknown_host:
    case ModuleRecord::Kind::removed_host: break;
  }
  // Only a source module is set by now. It declares its own exports, so the bindings below do not
  // concern it.
  if (!module.IsEmpty()) {
    runtime_module->module.Reset(js.isolate, module);
    m_keys_by_hash.emplace(module->GetIdentityHash(), record->key);
    m_modules.emplace(record->key, std::move(runtime_module));
    return module;
  }
  // Names importers asked for in an earlier runtime, so this one links at the first attempt.
  for (const auto& name : record->requested_names()) {
    // The export names of a synthetic module are fixed when it is made, so the list has to be
    // complete before make_synthetic_module is called.
    auto& bindings = runtime_module->bindings;
    if (std::any_of(bindings.begin(), bindings.end(), [&](const auto& binding) { return binding.first == name; }))
      continue;
    v8::Local<v8::Value> value = v8::Undefined(js.isolate);
    // Get also finds inherited and non-enumerable properties, which own_keys leaves out. A name
    // that the object lacks stays undefined; only a getter that throws is a failure.
    if (!runtime_module->lookup_object.IsEmpty() &&
        !runtime_module->lookup_object.Get(js.isolate)->Get(js.context, js.string(name)).ToLocal(&value)) {
      return base::fail(pending_exception_error(js, try_catch, m_resolver));
    }
    bindings.emplace_back(name, v8::Global<v8::Value>(js.isolate, value));
  }
  RuntimeModule& added = *m_modules.emplace(record->key, std::move(runtime_module)).first->second;
  return make_synthetic_module(js, record->key, added);
}

v8::Local<v8::Module> ModuleSystem::make_synthetic_module(JsLock& js, const std::string& key,
                                                          RuntimeModule& runtime_module) {
  // Only the names are given here; evaluate_synthetic sets the values later. When
  // add_missing_export calls this for an existing entry, the new module takes the old one's place,
  // and the next resolve_callback hands it out.
  auto names = export_names(js, runtime_module.bindings);
  v8::Local<v8::Module> module =
      v8::Module::CreateSyntheticModule(js.isolate, js.string(key), names, &ModuleSystem::evaluate_synthetic);
  runtime_module.module.Reset(js.isolate, module);
  m_keys_by_hash.emplace(module->GetIdentityHash(), key);
  return module;
}

// Reads the link error's text to find which name was missing from which module, and makes that
// module again with the name added. True means that linking is worth another try. False leaves the
// caught exception to the caller, which reports it as the real link failure.
bool ModuleSystem::add_missing_export(JsLock& js, const v8::TryCatch& try_catch) {
  if (!try_catch.HasCaught() || try_catch.Message().IsEmpty() || !try_catch.Exception()->IsNativeError()) return false;
  constexpr std::string_view k_syntax_error = "SyntaxError: ";
  const std::string text = js.text(try_catch.Exception());
  if (!text.starts_with(k_syntax_error)) return false;
  auto missing = missing_export(text.substr(k_syntax_error.size()));
  if (!missing) return false;
  // The specifier in the message is as the importer wrote it, possibly relative, so it takes the
  // importer's URL to reach the same record.
  const std::string importer = js.text(try_catch.Message()->GetScriptResourceName());
  auto record = m_resolver.resolve(js, importer, missing->first);
  if (!record) return false;
  const auto kind = (*record)->kind;
  // A name missing from an ES module is a true link error, because its source declares what it
  // exports.
  if (kind != ModuleRecord::Kind::host && kind != ModuleRecord::Kind::commonjs &&
      kind != ModuleRecord::Kind::unknown_host) {
    return false;
  }
  auto found = m_modules.find((*record)->key);
  if (found == m_modules.end()) return false;
  RuntimeModule& runtime_module = *found->second;
  const std::string& name = missing->second;
  for (const auto& binding : runtime_module.bindings) {
    if (binding.first == name) return false;  // already there: the failure has another cause
  }
  v8::Local<v8::Value> value = v8::Undefined(js.isolate);
  if (!runtime_module.lookup_object.IsEmpty()) {
    // A getter that throws is caught here, so the caller's TryCatch still holds the link error and
    // reports that one.
    v8::TryCatch lookup(js.isolate);
    if (!runtime_module.lookup_object.Get(js.isolate)->Get(js.context, js.string(name)).ToLocal(&value)) return false;
  }
  (*record)->add_requested_name(name);
  runtime_module.bindings.emplace_back(name, v8::Global<v8::Value>(js.isolate, value));
  make_synthetic_module(js, (*record)->key, runtime_module);
  return true;
}

base::Result<v8::Local<v8::Module>> ModuleSystem::resolve_in(JsLock& js, const std::string& referrer_url,
                                                             std::string_view specifier) {
  auto record = m_resolver.resolve(js, referrer_url, specifier);
  if (!record) return base::fail(record.error());
  return module_for(js, *record);
}

v8::MaybeLocal<v8::Module> ModuleSystem::resolve_callback(v8::Local<v8::Context> context,
                                                          v8::Local<v8::String> specifier, v8::Local<v8::FixedArray>,
                                                          v8::Local<v8::Module> referrer) {
  v8::Isolate* isolate = context->GetIsolate();
  JsLock js{isolate, context};
  ModuleSystem* system = from(context);
  // V8 gives only the importing module, so its key is looked up to serve as the base for relative
  // specifiers. Without a key the base URL is used. An exception thrown here makes
  // InstantiateModule fail, and link_and_evaluate picks it up.
  const std::string* referrer_key = system->key_of(referrer);
  auto module = system->resolve_in(js, referrer_key ? *referrer_key : std::string(), js.text(specifier));
  if (!module) {
    // Name the importing module too, so a missing import can be found in a large graph.
    std::string message = module.error().message();
    if (referrer_key != nullptr) message += base::format_message(" (imported from %s)", *referrer_key);
    throw_error(js, base::Error(message));
    return {};
  }
  return *module;
}

v8::MaybeLocal<v8::Value> ModuleSystem::evaluate_synthetic(v8::Local<v8::Context> context,
                                                           v8::Local<v8::Module> module) {
  v8::Isolate* isolate = context->GetIsolate();
  JsLock js{isolate, context};
  ModuleSystem* system = from(context);
  const std::string* key = system->key_of(module);
  if (key != nullptr) {
    // The lookup needs no check, because key_of returns only keys that m_modules holds.
    for (const auto& [name, value] : system->m_modules.find(*key)->second->bindings) {
      if (module->SetSyntheticModuleExport(isolate, js.string(name), value.Get(isolate)).IsNothing()) return {};
    }
  }
  // V8 expects the evaluation of a synthetic module to return a promise. Nothing is left to wait
  // for, so it is resolved at once.
  v8::Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(context).ToLocal(&resolver)) return {};
  resolver->Resolve(context, v8::Undefined(isolate)).Check();
  return resolver->GetPromise();
}

void ModuleSystem::initialize_import_meta(v8::Local<v8::Context> context, v8::Local<v8::Module> module,
                                          v8::Local<v8::Object> meta) {
  JsLock js{context->GetIsolate(), context};
  ModuleSystem* system = from(context);
  const std::string* key = system->key_of(module);
  // A module without an entry keeps a bare import.meta.
  if (key == nullptr) return;
  meta->Set(context, js.string("url"), js.string(*key)).Check();
  auto resolve = [](const v8::FunctionCallbackInfo<v8::Value>& info) {
    JsLock js{info.GetIsolate(), info.GetIsolate()->GetCurrentContext()};
    ModuleSystem* system = from(js.context);
    const std::string module_url = js.text(info.Data());
    const std::string specifier = info.Length() > 0 ? js.text(info[0]) : std::string();
    if (specifier.empty()) {
      throw_error(js, base::Error("require() can't be used with an empty specifier"));
      return;
    }
    // Only a URL: nothing is read, and host specifiers are not special here.
    auto url = system->m_resolver.resolve_url(module_url, specifier);
    if (!url) {
      throw_error(js, url.error());
      return;
    }
    info.GetReturnValue().Set(js.string(*url));
  };
  v8::Local<v8::Function> function;
  // The module's URL travels as the function's data, since the callback cannot capture it.
  // resolve() therefore keeps working against this module, whoever calls it later.
  if (v8::Function::New(context, resolve, js.string(*key)).ToLocal(&function)) {
    meta->Set(context, js.string("resolve"), function).Check();
  }
}

v8::MaybeLocal<v8::Promise> ModuleSystem::import_dynamically(v8::Local<v8::Context> context, v8::Local<v8::Data>,
                                                             v8::Local<v8::Value> resource_name,
                                                             v8::Local<v8::String> specifier,
                                                             v8::Local<v8::FixedArray>) {
  v8::Isolate* isolate = context->GetIsolate();
  JsLock js{isolate, context};
  ModuleSystem* system = from(context);
  v8::Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(context).ToLocal(&resolver)) return {};
  // Once the resolver is locked, a dynamic import succeeds only for what was resolved before;
  // anything else rejects the promise.
  auto record = system->m_resolver.resolve(js, js.text(resource_name), js.text(specifier));
  auto module =
      record ? system->module_for(js, *record) : base::Result<v8::Local<v8::Module>>(base::fail(record.error()));
  v8::Local<v8::Promise> evaluation;
  base::Status status = module ? system->evaluate_in_order(js, *module, (*record)->key, &evaluation)
                               : base::Status(base::fail(module.error()));
  if (!status) {
    // Failures to resolve, load or link reach the script as a rejected promise, not as an
    // exception thrown by import() itself.
    resolver->Reject(context, v8::Exception::Error(js.string(status.error().message()))).Check();
  } else if (evaluation->State() == v8::Promise::kRejected) {
    // The module's own rejection value is passed on as it is, so a catch handler sees what the
    // module threw.
    resolver->Reject(context, evaluation->Result()).Check();
  } else {
    resolver->Resolve(context, (*module)->GetModuleNamespace()).Check();
  }
  return resolver->GetPromise();
}

base::Status ModuleSystem::link_and_evaluate(JsLock& js, v8::Local<v8::Module> module,
                                             v8::Local<v8::Promise>* promise) {
  // Importing a name that a host or CommonJS module lacks is no link error: the module is made
  // again with that name, once per missing name.
  while (module->GetStatus() < v8::Module::kInstantiated) {
    // Made anew for each attempt, so the exception of the last attempt is gone before the next one
    // starts. Each retry follows a name newly added to a module, and add_missing_export refuses a
    // name that is already there.
    v8::TryCatch try_catch(js.isolate);
    if (module->InstantiateModule(js.context, &ModuleSystem::resolve_callback).FromMaybe(false)) break;
    if (!add_missing_export(js, try_catch)) return base::fail(pending_exception_error(js, try_catch, m_resolver));
  }
  v8::TryCatch try_catch(js.isolate);
  v8::Local<v8::Value> result;
  // A module that was already evaluated does not run again; this gives the promise of its
  // evaluation. An error thrown by the module's code shows as a rejected promise with a successful
  // status, so callers have to check both.
  if (!module->Evaluate(js.context).ToLocal(&result)) {
    return base::fail(pending_exception_error(js, try_catch, m_resolver));
  }
  *promise = result.As<v8::Promise>();
  // A rejection is reported by the caller, not as an unhandled rejection.
  (*promise)->MarkAsHandled();
  // Runs the waiting promise jobs, so a top-level await that needs nothing else has settled before
  // callers look at the promise's state.
  js.isolate->PerformMicrotaskCheckpoint();
  return {};
}

bool ModuleSystem::order_graph(JsLock& js, const std::string& key, std::set<std::string, std::less<>>& seen,
                               std::vector<OrderedModule>& order) {
  // Marked before its imports are visited, so a cycle of modules ends here. The order is depth
  // first with a module after its imports: if main.js imports a.js and then b.cjs, the list is
  // a.js, b.cjs, main.js.
  seen.insert(key);
  v8::Local<v8::Module> module = m_modules.find(key)->second->module.Get(js.isolate);
  v8::Local<v8::FixedArray> requests = module->GetModuleRequests();
  bool resolved = true;
  for (int index = 0; index < requests->Length(); ++index) {
    v8::Local<v8::Data> request = requests->Get(js.context, index);
    auto record = m_resolver.resolve(js, key, js.text(request.As<v8::ModuleRequest>()->GetSpecifier()));
    if (!record) {
      // The walk goes on after a failure, so that unknown host modules further along are gathered
      // too and can be named in one error.
      resolved = false;
      continue;
    }
    const std::string& child = (*record)->key;
    if (seen.contains(child)) continue;
    if ((*record)->kind == ModuleRecord::Kind::es_module) {
      auto child_module = module_for(js, *record);
      if (!child_module) {
        // A child that is already linked has had its CommonJS imports run, so its part of the
        // graph needs no second walk.
        resolved = false;
      } else if ((*child_module)->GetStatus() >= v8::Module::kInstantiated) {
        seen.insert(child);
      } else if (!order_graph(js, child, seen, order)) {
        resolved = false;
      }
    } else {
      // A CommonJS module's require() calls are not walked; they are resolved while it runs. Host
      // modules need no step, as making them runs no script of the graph.
      seen.insert(child);
      if ((*record)->kind == ModuleRecord::Kind::commonjs) order.push_back({child, *record});
    }
  }
  // The null record marks an ES module step, which evaluate_in_order tells apart from CommonJS by
  // this field.
  order.push_back({key, nullptr});
  return resolved;
}

base::Status ModuleSystem::evaluate_in_order(JsLock& js, v8::Local<v8::Module> module, const std::string& key,
                                             v8::Local<v8::Promise>* promise) {
  // CommonJS has to run before its importers link, since its exported names are only known once
  // it ran. So the graph is walked in evaluation order first: the ES modules before each
  // CommonJS module are evaluated, then it runs, as a standard evaluation would order them.
  if (module->IsSourceTextModule() && module->GetStatus() < v8::Module::kInstantiated) {
    std::set<std::string, std::less<>> seen;
    std::vector<OrderedModule> order;
    // A graph with a module that fails to resolve runs nothing: its link reports the failure.
    const bool resolved = order_graph(js, key, seen, order);
    // Covers unknown names met so far in the whole run, not just in this graph, and comes before
    // any step of this graph is run.
    if (auto unknown = m_resolver.unknown_modules_error()) return base::fail(*unknown);
    std::vector<std::string> waiting;
    // With the order a.js, b.cjs, c.js, main.js: a.js waits until b.cjs comes up, is then linked
    // and evaluated, and b.cjs runs. c.js and main.js are still waiting when the loop ends, and
    // the last call evaluates them through main.js.
    for (const auto& step : order) {
      if (!resolved) break;
      if (!step.commonjs) {
        waiting.push_back(step.key);
        continue;
      }
      // It already ran, for example through a require() in an earlier step, so its names are known
      // and the waiting modules can go on waiting.
      if (m_modules.contains(step.key)) continue;
      for (const auto& earlier_key : waiting) {
        v8::Local<v8::Module> earlier = m_modules.find(earlier_key)->second->module.Get(js.isolate);
        if (auto status = link_and_evaluate(js, earlier, promise); !status) return status;
        // Nothing after a module that threw runs; the whole graph ends with its error.
        if ((*promise)->State() == v8::Promise::kRejected) return {};
      }
      waiting.clear();
      if (auto ran = module_for(js, step.commonjs); !ran) return base::fail(ran.error());
    }
  }
  return link_and_evaluate(js, module, promise);
}

base::Result<v8::Local<v8::Promise>> ModuleSystem::run_main(JsLock& js, const std::string& main_url) {
  auto record = m_resolver.resolve(js, std::string(), main_url);
  if (!record) return base::fail(record.error());
  auto module = module_for(js, *record);
  if (!module) return base::fail(module.error());
  // Asked before evaluation, so an unknown main module is reported here. A CommonJS main script
  // has already run inside module_for, so names it passed to require() count as well.
  if (auto unknown = m_resolver.unknown_modules_error()) return base::fail(*unknown);
  v8::Local<v8::Promise> promise;
  if (auto status = evaluate_in_order(js, *module, (*record)->key, &promise); !status)
    return base::fail(status.error());
  // Asked again because require() and dynamic imports can meet unknown host modules while the
  // scripts run.
  if (auto unknown = m_resolver.unknown_modules_error()) return base::fail(*unknown);
  return promise;
}

base::Result<v8::Local<v8::Object>> ModuleSystem::namespace_of(JsLock& js, const std::string& key) {
  auto found = m_modules.find(key);
  if (found == m_modules.end()) return base::fail(base::format_message("the module %q is not loaded", key));
  v8::Local<v8::Module> module = found->second->module.Get(js.isolate);
  // The key is a cache key, so a script needs its resolved URL. A module whose evaluation threw
  // has another status and is refused here as well.
  if (module->GetStatus() != v8::Module::kEvaluated)
    return base::fail(base::format_message("the module %q is not evaluated", key));
  return module->GetModuleNamespace().As<v8::Object>();
}

base::Result<std::string> ModuleSystem::currently_required_module(JsLock& js) const {
  if (m_require_depths.empty()) return std::string();
  v8::Local<v8::StackTrace> stack = v8::StackTrace::CurrentStackTrace(js.isolate, k_stack_frame_limit);
  const int count = stack->GetFrameCount();
  // At the limit the trace may be cut off, and the difference taken below would mean nothing.
  if (count >= k_stack_frame_limit) return base::fail("stack too big");
  // Frames are counted from the innermost; those beyond the depth at the call are inside it.
  const int inside = count - m_require_depths.back() - 1;
  // With a depth of 3 at the require() call and 5 frames now, inside is 5 - 3 - 1 = 1: frames 0
  // and 1 were added since, and frame 1, the outer one, belongs to the code that the call started.
  // Equal depths give -1, so no script was entered and the text is empty.
  if (inside < 0) return std::string();
  return js.text(stack->GetFrame(js.isolate, inside)->GetScriptName());
}

base::Result<v8::Local<v8::Value>> ModuleSystem::require(JsLock& js, std::string_view specifier,
                                                         const std::string& calling_url) {
  if (specifier.empty()) return base::fail("require() can't be used with an empty specifier");
  auto record = m_resolver.resolve(js, calling_url, specifier);
  if (!record) return base::fail(record.error());
  auto module = module_for(js, *record);
  if (!module) return base::fail(module.error());
  // A successful module_for leaves an entry under this key, so the find cannot miss.
  RuntimeModule& runtime_module = *m_modules.find((*record)->key)->second;
  switch ((*record)->kind) {
    // Host and CommonJS modules give their stored value rather than a module namespace, so
    // require() returns the exports object itself and the synthetic module need not be evaluated.
    case ModuleRecord::Kind::host: return runtime_module.required_value.Get(js.isolate);
    case ModuleRecord::Kind::commonjs: return runtime_module.commonjs_exports.Get(js.isolate).As<v8::Value>();
    case ModuleRecord::Kind::unknown_host:
    // The empty object lets the script go on after an unknown host module; run_main reports the
    // name once evaluation ends.
    case ModuleRecord::Kind::removed_host: return v8::Object::New(js.isolate).As<v8::Value>();
    case ModuleRecord::Kind::es_module: {
      v8::Local<v8::Promise> promise;
      if (auto status = evaluate_in_order(js, *module, (*record)->key, &promise); !status) {
        return base::fail(status.error());
      }
      // require() is synchronous, so a rejected evaluation is turned into a failure that the
      // calling script gets as an exception. Nothing was caught here, hence the empty message
      // handle.
      if (promise->State() == v8::Promise::kRejected) {
        return base::fail(
            script_exception_from(js, promise->Result(), v8::Local<v8::Message>(), m_resolver.source_maps()));
      }
      return (*module)->GetModuleNamespace();
    }
  }
  return base::fail("unknown module kind");
}

}  // namespace vexa::js

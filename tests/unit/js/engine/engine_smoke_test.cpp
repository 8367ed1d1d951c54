/*
 * Runs two small ES modules through V8 inside an isolate taken from the engine. The test compiles
 * main.js, and linking it calls resolve_module for the import, which feeds the specifier back into
 * compile_module. Both names are looked up in the same in-memory map, so no file is read. The
 * entry module then leaves its result on the global object, where the test reads it.
 */
#include <v8.h>

#include <map>
#include <string>

#include "js/engine/engine.h"

namespace {

// Module sources by specifier; the resolve callback looks them up here.
const std::map<std::string, std::string>& module_sources() {
  static const std::map<std::string, std::string> sources = {
      {"main.js", "import { twice } from './dep.js';\nglobalThis.answer = twice(21);\n"},
      {"./dep.js", "export function twice(value) { return value * 2; }\n"},
  };
  return sources;
}

v8::MaybeLocal<v8::Module> compile_module(v8::Isolate* isolate, const std::string& name) {
  // An unknown name makes at() throw, so specifiers must match the map's keys exactly, "./"
  // included.
  const std::string& text = module_sources().at(name);
  // The last argument marks the source as a module; CompileModule requires that.
  v8::ScriptOrigin origin(isolate, v8::String::NewFromUtf8(isolate, name.c_str()).ToLocalChecked(), 0, 0, false, -1,
                          v8::Local<v8::Value>(), false, false, true);
  v8::ScriptCompiler::Source source(v8::String::NewFromUtf8(isolate, text.c_str()).ToLocalChecked(), origin);
  return v8::ScriptCompiler::CompileModule(isolate, &source);
}

v8::MaybeLocal<v8::Module> resolve_module(v8::Local<v8::Context> context, v8::Local<v8::String> specifier,
                                          v8::Local<v8::FixedArray>, v8::Local<v8::Module>) {
  v8::Isolate* isolate = context->GetIsolate();
  return compile_module(isolate, *v8::String::Utf8Value(isolate, specifier));
}

// The embedded V8 starts, compiles an ES module that imports another, and runs it.
TEST(EngineSmoke, RunsModuleThatImportsAnother) {
  // Declared outside the block below, so the locker and scopes end before the isolate is released.
  vexa::js::OwnedIsolate owned = vexa::js::Engine::instance().new_isolate();
  v8::Isolate* isolate = owned.get();
  {
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolate_scope(isolate);
    v8::HandleScope handle_scope(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    v8::Context::Scope context_scope(context);

    v8::Local<v8::Module> module;
    ASSERT_TRUE(compile_module(isolate, "main.js").ToLocal(&module));
    ASSERT_TRUE(module->InstantiateModule(context, resolve_module).FromMaybe(false));
    v8::Local<v8::Value> evaluation;
    ASSERT_TRUE(module->Evaluate(context).ToLocal(&evaluation));
    isolate->PerformMicrotaskCheckpoint();
    // A module that threw would be kErrored here.
    ASSERT_EQ(module->GetStatus(), v8::Module::kEvaluated);

    v8::Local<v8::Value> answer;
    ASSERT_TRUE(context->Global()->Get(context, v8::String::NewFromUtf8Literal(isolate, "answer")).ToLocal(&answer));
    // twice(21) gives 42; the fallback 0 makes a failed conversion fail the test.
    EXPECT_EQ(answer->Int32Value(context).FromMaybe(0), 42);
  }
}

}  // namespace

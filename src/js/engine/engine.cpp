#include "js/engine/engine.h"

#include <libplatform/libplatform.h>
#include <v8.h>

#include <string>

namespace vexa::js {

namespace {
// The engine offers a young-generation collection only with its collector function exposed under
// some global name. That global cannot be deleted: every new context sets it to undefined instead.
constexpr char k_collector_name[] = "__vexaCollectGarbage";
}  // namespace

Engine& Engine::instance() {
  // Leaked on purpose: disposing V8 at static destruction would race isolates still ending.
  static Engine* engine = new Engine();
  return *engine;
}

Engine::Engine() {
  // The built-in snapshot is part of the library we link; checksumming it again for every new isolate
  // costs about a twentieth of a VU's creation.
  v8::V8::SetFlagsFromString("--no-verify-snapshot-checksum");
  v8::V8::SetFlagsFromString((std::string("--expose-gc-as=") + k_collector_name).c_str());
  m_platform = v8::platform::NewDefaultPlatform();
  v8::V8::InitializePlatform(m_platform.get());
  v8::V8::Initialize();
}

OwnedIsolate Engine::new_isolate() {
  static v8::ArrayBuffer::Allocator* allocator = v8::ArrayBuffer::Allocator::NewDefaultAllocator();
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = allocator;
  return OwnedIsolate(v8::Isolate::New(params));
}

v8::Local<v8::Context> Engine::new_context(v8::Isolate* isolate) {
  v8::EscapableHandleScope scope(isolate);
  v8::Local<v8::Context> context = v8::Context::New(isolate);
  if (context.IsEmpty()) return {};
  auto name = v8::String::NewFromUtf8Literal(isolate, k_collector_name);
  if (!context->Global()->Set(context, name, v8::Undefined(isolate)).FromMaybe(false)) return {};
  return scope.Escape(context);
}

void Engine::collect_young_generation(v8::Isolate* isolate) {
  isolate->RequestGarbageCollectionForTesting(v8::Isolate::kMinorGarbageCollection);
}

}  // namespace vexa::js

namespace vexa::js {
const char* engine_version() { return v8::V8::GetVersion(); }
}  // namespace vexa::js

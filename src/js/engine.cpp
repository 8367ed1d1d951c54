#include "js/engine.h"

#include <libplatform/libplatform.h>
#include <v8.h>

namespace vexa::js {

Engine& Engine::instance() {
  // Leaked on purpose: disposing V8 at static destruction would race isolates still ending.
  static Engine* engine = new Engine();
  return *engine;
}

Engine::Engine() {
  // The built-in snapshot is part of the library we link; checksumming it again for every new isolate
  // costs about a twentieth of a VU's creation.
  v8::V8::SetFlagsFromString("--no-verify-snapshot-checksum");
  m_platform = v8::platform::NewDefaultPlatform();
  v8::V8::InitializePlatform(m_platform.get());
  v8::V8::Initialize();
}

v8::Isolate* Engine::new_isolate() {
  static v8::ArrayBuffer::Allocator* allocator = v8::ArrayBuffer::Allocator::NewDefaultAllocator();
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = allocator;
  return v8::Isolate::New(params);
}

}  // namespace vexa::js

namespace vexa::js {
const char* engine_version() { return v8::V8::GetVersion(); }
}  // namespace vexa::js

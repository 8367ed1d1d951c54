#pragma once

#include <memory>

#include "js/engine/owned_isolate.h"

namespace v8 {
class Context;
class Isolate;
class Platform;
template <class T>
class Local;
}  // namespace v8

namespace vexa::js {

// The process's one V8 platform. Started on first use and never torn down before exit, because
// isolates on other threads may still be ending while the process stops.
class Engine {
 public:
  static Engine& instance();

  v8::Platform& platform() { return *m_platform; }
  // A new isolate with the engine's array-buffer allocator, disposed of when the holder ends.
  OwnedIsolate new_isolate();
  // A new context of the isolate; the engine's collector function is not reachable from it.
  static v8::Local<v8::Context> new_context(v8::Isolate* isolate);
  // Collects the isolate's young generation only: a few microseconds for a small heap, so it can
  // run far more often than a full collection to free what short-lived objects hold.
  static void collect_young_generation(v8::Isolate* isolate);

 private:
  Engine();
  std::unique_ptr<v8::Platform> m_platform;
};

}  // namespace vexa::js

namespace vexa::js {
// The version of the embedded ECMAScript engine, such as "10.2.154.26".
const char* engine_version();
}  // namespace vexa::js

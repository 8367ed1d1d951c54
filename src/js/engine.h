#pragma once

#include <memory>

namespace v8 {
class Platform;
class Isolate;
}  // namespace v8

namespace vexa::js {

// The process's one V8 platform. Started on first use and never torn down before exit, because
// isolates on other threads may still be ending while the process stops.
class Engine {
 public:
  static Engine& instance();

  v8::Platform& platform() { return *m_platform; }
  // A new isolate with the engine's array-buffer allocator; the caller disposes of it.
  v8::Isolate* new_isolate();

 private:
  Engine();
  std::unique_ptr<v8::Platform> m_platform;
};

}  // namespace vexa::js

namespace vexa::js {
// The version of the embedded ECMAScript engine, such as "10.2.154.26".
const char* engine_version();
}  // namespace vexa::js

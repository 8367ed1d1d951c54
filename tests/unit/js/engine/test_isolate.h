#pragma once

#include <v8.h>

#include <functional>
#include <memory>
#include <string>

#include "js/engine/binding_registry.h"
#include "js/engine/engine.h"
#include "js/engine/js_lock.h"

namespace vexa::js::testing {

// One isolate with one context and its bindings on the test's thread, torn down in the
// documented order: the context under the lock, then the holder ends the bindings and the isolate.
class TestIsolate {
 public:
  TestIsolate() : m_owned(Engine::instance().new_isolate()), m_isolate(m_owned.get()) {
    m_bindings = &m_owned.add_bindings();
    m_isolate->SetCaptureStackTraceForUncaughtExceptions(true, 50);
    v8::Locker locker(m_isolate);
    v8::Isolate::Scope isolate_scope(m_isolate);
    v8::HandleScope handle_scope(m_isolate);
    m_context.Reset(m_isolate, Engine::new_context(m_isolate));
  }
  ~TestIsolate() {
    v8::Locker locker(m_isolate);
    v8::Isolate::Scope isolate_scope(m_isolate);
    if (m_before_teardown) m_before_teardown();
    m_context.Reset();
  }
  TestIsolate(const TestIsolate&) = delete;
  TestIsolate& operator=(const TestIsolate&) = delete;

  // Calls body(js) with the isolate and its context entered.
  template <typename Body>
  auto with(Body&& body) {
    v8::Locker locker(m_isolate);
    v8::Isolate::Scope isolate_scope(m_isolate);
    v8::HandleScope handle_scope(m_isolate);
    v8::Local<v8::Context> context = m_context.Get(m_isolate);
    v8::Context::Scope context_scope(context);
    JsLock js{m_isolate, context};
    return body(js);
  }

  // The completion value's text, or "error: " and the exception's text.
  std::string run(const std::string& source) {
    return with([&](JsLock& js) {
      v8::TryCatch try_catch(js.isolate);
      v8::Local<v8::Script> script;
      v8::Local<v8::Value> value;
      if (!v8::Script::Compile(js.context, js.string(source)).ToLocal(&script) ||
          !script->Run(js.context).ToLocal(&value)) {
        return "error: " + js.text(try_catch.Exception());
      }
      return js.text(value);
    });
  }

  // Runs under the lock before the context goes, to drop handles the test kept.
  void before_teardown(std::function<void()> release) { m_before_teardown = std::move(release); }
  void collect_garbage() { m_isolate->LowMemoryNotification(); }
  std::size_t held_count() { return m_bindings->held_count(); }
  v8::Isolate* isolate() const { return m_isolate; }

 private:
  OwnedIsolate m_owned;
  v8::Isolate* m_isolate;
  IsolateBindings* m_bindings = nullptr;
  v8::Global<v8::Context> m_context;
  std::function<void()> m_before_teardown;
};

}  // namespace vexa::js::testing

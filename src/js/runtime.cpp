/*
 * Builds one V8 isolate with its context, event loop and module system, and tears them down in an
 * order V8 accepts.
 */
#include "js/runtime.h"

#include "js/engine.h"

namespace vexa::js {

// The lock and scopes must be in place before the first handle is made.
Runtime::Runtime(ModuleResolver& resolver, LoopWaiter& waiter)
    : m_isolate(Engine::instance().new_isolate()), m_event_loop(waiter) {
  m_isolate->SetCaptureStackTraceForUncaughtExceptions(true, 100);
  v8::Locker locker(m_isolate);
  v8::Isolate::Scope isolate_scope(m_isolate);
  v8::HandleScope handle_scope(m_isolate);
  m_bindings = std::make_unique<IsolateBindings>(m_isolate);
  v8::Local<v8::Context> context = v8::Context::New(m_isolate);
  m_context.Reset(m_isolate, context);
  v8::Context::Scope context_scope(context);
  JsLock js{m_isolate, context};
  m_event_loop.attach(js);
  m_modules = std::make_unique<ModuleSystem>(resolver, m_vu);
  m_modules->attach(js);
}

// Handles are released while the isolate is locked and entered; the inner block then leaves it, as
// Dispose requires.
Runtime::~Runtime() {
  {
    v8::Locker locker(m_isolate);
    v8::Isolate::Scope isolate_scope(m_isolate);
    m_modules.reset();
    m_event_loop.release_handles();
    m_context.Reset();
    m_bindings.reset();
  }
  m_isolate->Dispose();
}

}  // namespace vexa::js

/*
 * Builds and tears down a script runtime, in an isolate of its own or in one its caller has
 * entered. Both constructors end in attach(), which binds the context, event loop, module system
 * and optional timers in that order. The destructor runs detach() with the isolate entered, taking
 * the lock itself only when the runtime owns the isolate.
 */
#include "js/engine/runtime.h"

#include <stdexcept>

#include "js/engine/engine.h"

namespace vexa::js {

Runtime::Runtime(ModuleResolver& resolver, LoopWaiter& waiter, TimerService* timer_service)
    : m_owned_isolate(Engine::instance().new_isolate()), m_isolate(m_owned_isolate.get()), m_event_loop(waiter) {
  m_owned_isolate.add_bindings();
  m_isolate->SetCaptureStackTraceForUncaughtExceptions(true, 100);
  v8::Locker locker(m_isolate);
  v8::Isolate::Scope isolate_scope(m_isolate);
  v8::HandleScope handle_scope(m_isolate);
  v8::Local<v8::Context> context = Engine::new_context(m_isolate);
  // A throw here skips ~Runtime: the scopes unwind first, then m_owned_isolate disposes of the
  // isolate.
  if (context.IsEmpty()) throw std::runtime_error("the script runtime's context could not be created");
  v8::Context::Scope context_scope(context);
  JsLock js{m_isolate, context};
  attach(js, resolver, timer_service);
}

Runtime::Runtime(JsLock& js, ModuleResolver& resolver, LoopWaiter& waiter, TimerService* timer_service)
    : m_isolate(js.isolate), m_event_loop(waiter) {
  m_isolate->SetCaptureStackTraceForUncaughtExceptions(true, 100);
  attach(js, resolver, timer_service);
}

void Runtime::attach(JsLock& js, ModuleResolver& resolver, TimerService* timer_service) {
  // The binding layer may already serve this isolate (its owner made it with the isolate).
  if (IsolateBindings::find(m_isolate) == nullptr) m_bindings = std::make_unique<IsolateBindings>(m_isolate);
  m_context.Reset(m_isolate, js.context);
  m_event_loop.attach(js);
  m_modules = std::make_unique<ModuleSystem>(resolver, m_vu);
  m_modules->attach(js);
  if (timer_service != nullptr) {
    m_timers = std::make_unique<Timers>(m_event_loop, *timer_service);
    m_timers->install(js);
  }
}

void Runtime::detach() {
  if (m_timers) m_timers->clear_all();
  m_timers.reset();
  m_modules.reset();
  m_event_loop.release_handles();
  m_context.Reset();
  // Does nothing when attach() found bindings already present; those end with their owner.
  m_bindings.reset();
}

Runtime::~Runtime() {
  if (!m_owned_isolate) {
    detach();
    return;
  }
  // Both scopes close with this body, before m_owned_isolate's destructor locks the isolate again
  // to dispose of it.
  v8::Locker locker(m_isolate);
  v8::Isolate::Scope isolate_scope(m_isolate);
  detach();
}

}  // namespace vexa::js

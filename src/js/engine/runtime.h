#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/context.h"
#include "js/engine/binding_registry.h"
#include "js/engine/event_loop.h"
#include "js/engine/js_lock.h"
#include "js/engine/module.h"
#include "js/engine/module_system.h"
#include "js/engine/owned_isolate.h"
#include "js/engine/timers.h"

namespace vexa::js {

// The VU handle that modules of one runtime see.
class RuntimeVU final : public VU {
 public:
  const base::Context& context() const override { return m_context; }
  bool in_init_stage() const override { return m_in_init_stage; }

  void set_context(base::Context context) { m_context = std::move(context); }
  void set_in_init_stage(bool in_init_stage) { m_in_init_stage = in_init_stage; }
  VuState* state() const override { return m_state; }
  void set_state(VuState* state) { m_state = state; }
  const InitEnvironment* init_environment() const override { return m_in_init_stage ? m_init_environment : nullptr; }
  void set_init_environment(const InitEnvironment* environment) { m_init_environment = environment; }
  const Events& events() const override { return m_events; }
  void set_events(Events events) { m_events = events; }
  void interrupt(JsLock& js, base::Error reason) override {
    m_interrupt_reason = std::move(reason);
    js.isolate->TerminateExecution();
  }
  // The reason of an interrupt() since the last call, which clears it.
  std::optional<base::Error> take_interrupt_reason() { return std::exchange(m_interrupt_reason, std::nullopt); }

 private:
  base::Context m_context = base::Context::background();
  bool m_in_init_stage = true;
  VuState* m_state = nullptr;
  const InitEnvironment* m_init_environment = nullptr;
  Events m_events;
  std::optional<base::Error> m_interrupt_reason;
};

// One ECMAScript runtime: an isolate with one context, its event loop, timers, module system and
// the VU handle its modules see. Tear-down order, under the isolate's lock: timers, module system
// and event loop (their handles), the context, the binding layer's objects; then, when the runtime
// owns the isolate, its OwnedIsolate disposes of it after the runtime's other members.
class Runtime {
 public:
  // A runtime with its own isolate, entered whenever `with` is called.
  Runtime(ModuleResolver& resolver, LoopWaiter& waiter, TimerService* timer_service = nullptr);
  // A runtime in an isolate that its caller owns and has entered, such as a VU fiber's; it must
  // also be destroyed there, with the isolate entered.
  Runtime(JsLock& js, ModuleResolver& resolver, LoopWaiter& waiter, TimerService* timer_service = nullptr);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Enters the runtime (Locker, isolate, handle and context scopes) for the duration of the call.
  // An isolate this thread already entered (a VU fiber's) is not entered again: a park leaves the
  // isolate once, and a second entry would keep it entered on the worker while the fiber waits.
  template <typename Function>
  auto with(Function&& function) {
    if (v8::Isolate::GetCurrent() == m_isolate) return with_entered_isolate(function);
    v8::Locker locker(m_isolate);
    v8::Isolate::Scope isolate_scope(m_isolate);
    return with_entered_isolate(function);
  }

  v8::Isolate* isolate() const { return m_isolate; }
  EventLoop& event_loop() { return m_event_loop; }
  ModuleSystem& modules() { return *m_modules; }
  RuntimeVU& vu() { return m_vu; }
  // Empty for a runtime made without a timer service.
  Timers* timers() { return m_timers.get(); }

 private:
  template <typename Function>
  auto with_entered_isolate(Function& function) {
    v8::HandleScope handle_scope(m_isolate);
    v8::Local<v8::Context> context = m_context.Get(m_isolate);
    v8::Context::Scope context_scope(context);
    JsLock js{m_isolate, context};
    return function(js);
  }
  void attach(JsLock& js, ModuleResolver& resolver, TimerService* timer_service);
  void detach();

  // Empty for a runtime in its caller's isolate. Declared first: it ends last, after every member
  // that holds handles of the isolate.
  OwnedIsolate m_owned_isolate;
  v8::Isolate* m_isolate;
  RuntimeVU m_vu;
  EventLoop m_event_loop;
  std::unique_ptr<IsolateBindings> m_bindings;
  std::unique_ptr<ModuleSystem> m_modules;
  std::unique_ptr<Timers> m_timers;
  v8::Global<v8::Context> m_context;
};

}  // namespace vexa::js

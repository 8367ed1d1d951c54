/*
 * Runs JavaScript timers on an event loop with one wake-up armed at a time. Timers queues them by
 * trigger time and arms its TimerService for the first. When the service fires, it passes
 * run_first to the loop through a registration, and run_first calls the callback and arms the next
 * timer. The service may fire on another thread, so the registration has a mutex; the queue has
 * none and must stay on the loop's side. One service waits on an Asio timer, the other on a thread
 * of its own.
 */
#include "js/engine/timers.h"

#include <cmath>
#include <utility>

#include "base/message_format.h"
#include "js/engine/binding_errors.h"

namespace vexa::js {

void AsioTimerService::arm(std::chrono::steady_clock::time_point when, std::function<void()> fire) {
  // Setting the expiry cancels the previous wait; its handler sees operation_aborted.
  m_timer.expires_at(when);
  m_timer.async_wait([fire = std::move(fire)](const boost::system::error_code& error) {
    if (!error) fire();
  });
}

void AsioTimerService::disarm() { m_timer.cancel(); }

ThreadTimerService::~ThreadTimerService() {
  {
    std::lock_guard lock(m_mutex);
    // Set under the lock, so that run cannot miss it between its check and its wait.
    m_stopping = true;
    m_fire = nullptr;
  }
  m_changed.notify_one();
  // The thread exists only once arm has been called.
  if (m_thread.joinable()) m_thread.join();
}

void ThreadTimerService::arm(std::chrono::steady_clock::time_point when, std::function<void()> fire) {
  {
    std::lock_guard lock(m_mutex);
    m_when = when;
    m_fire = std::move(fire);
    // Started by the first arm. The new thread blocks on the mutex until this block ends, so it
    // sees the time and function set above.
    if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
  }
  // The thread may be sleeping until an older, later time and must look at m_when again.
  m_changed.notify_one();
}

void ThreadTimerService::disarm() {
  {
    std::lock_guard lock(m_mutex);
    m_fire = nullptr;
  }
  m_changed.notify_one();
}

// Checks the state again after each wait, so spurious wake-ups and changed times need no special
// care.
void ThreadTimerService::run() {
  std::unique_lock lock(m_mutex);
  while (!m_stopping) {
    if (!m_fire) {
      m_changed.wait(lock);
    } else if (std::chrono::steady_clock::now() < m_when) {
      m_changed.wait_until(lock, m_when);
    } else {
      // Fired under the lock, so disarm waits for it; `fire` only queues a task on the loop.
      std::function<void()> fire = std::exchange(m_fire, nullptr);
      // Must not call arm or disarm on this service: both lock m_mutex, which this thread holds.
      fire();
    }
  }
}

namespace {

// The functions carry a raw pointer, so the Timers object must outlive their use by scripts.
Timers* timers_of(const v8::FunctionCallbackInfo<v8::Value>& info) {
  return static_cast<Timers*>(info.Data().As<v8::External>()->Value());
}

}  // namespace

Timers::Timers(EventLoop& loop, TimerService& service) : m_loop(loop), m_service(service) {}

Timers::~Timers() { m_service.disarm(); }

void Timers::install(JsLock& js) {
  v8::Local<v8::External> self = v8::External::New(js.isolate, this);
  auto set = [&](const char* name, v8::FunctionCallback callback) {
    v8::Local<v8::Function> function;
    if (!v8::Function::New(js.context, callback, self).ToLocal(&function) ||
        !js.context->Global()->Set(js.context, js.string(name), function).FromMaybe(false)) {
      throw std::logic_error(base::format_message("failed to set '%s' global object", name));
    }
  };
  set("setTimeout", [](const v8::FunctionCallbackInfo<v8::Value>& info) {
    JsLock js{info.GetIsolate(), info.GetIsolate()->GetCurrentContext()};
    // An id of 0 means that add has thrown a JavaScript exception, so no return value is set.
    std::uint64_t id = timers_of(info)->add(js, Kind::timeout, info);
    if (id != 0) info.GetReturnValue().Set(static_cast<double>(id));
  });
  set("setInterval", [](const v8::FunctionCallbackInfo<v8::Value>& info) {
    JsLock js{info.GetIsolate(), info.GetIsolate()->GetCurrentContext()};
    std::uint64_t id = timers_of(info)->add(js, Kind::interval, info);
    if (id != 0) info.GetReturnValue().Set(static_cast<double>(id));
  });
  // Shared by both names, so either one clears timeouts and intervals. Arguments that cannot be an
  // id are ignored; 0 is refused because m_running_id uses it for "none".
  auto clear = [](const v8::FunctionCallbackInfo<v8::Value>& info) {
    if (info.Length() < 1 || !info[0]->IsNumber()) return;
    const double id = info[0].As<v8::Number>()->Value();
    if (id >= 1 && id == std::floor(id)) timers_of(info)->clear(static_cast<std::uint64_t>(id));
  };
  set("clearTimeout", clear);
  set("clearInterval", clear);
}

std::uint64_t Timers::add(JsLock& js, Kind kind, const v8::FunctionCallbackInfo<v8::Value>& info) {
  const char* name = kind == Kind::timeout ? "setTimeout" : "setInterval";
  if (info.Length() < 1 || !info[0]->IsFunction()) {
    throw_type_error(js, base::format_message("%s's callback isn't a callable function", name));
    return 0;
  }
  double delay = 0;
  if (info.Length() > 1) delay = info[1]->NumberValue(js.context).FromMaybe(0);
  if (!(delay > 0)) delay = 0;  // negative and NaN delays run at once
  auto timer = std::make_shared<Timer>();
  timer->id = ++m_last_id;
  timer->kind = kind;
  timer->delay_milliseconds = delay;
  timer->callback.Reset(js.isolate, info[0].As<v8::Function>());
  // setTimeout(f, 10, "a") later calls f("a"). The handles keep the values alive after this call
  // returns.
  for (int index = 2; index < info.Length(); ++index) timer->arguments.emplace_back(js.isolate, info[index]);
  schedule(std::move(timer));
  return m_last_id;
}

void Timers::schedule(std::shared_ptr<Timer> timer) {
  timer->trigger =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double, std::milli>(timer->delay_milliseconds));
  auto inserted = m_queue.emplace(timer->trigger, std::move(timer));
  // Another wake-up is needed only if the new timer comes first: with one due in 500 ms, a timer
  // for 100 ms rearms and one for 900 ms does not.
  if (inserted == m_queue.begin()) rearm();
}

void Timers::rearm() {
  if (m_queue.empty()) return;
  {
    std::lock_guard lock(m_registration_mutex);
    // One registration serves the whole queue, so an unused one is kept. The lock is released
    // before arm, because a firing ThreadTimerService takes its own lock first and this one
    // second; nesting them here the other way round could deadlock.
    if (!m_registration) m_registration = m_loop.register_callback();
  }
  m_service.arm(m_queue.begin()->first, [this] {
    std::optional<EnqueueFunction> registration;
    {
      std::lock_guard lock(m_registration_mutex);
      registration.swap(m_registration);
    }
    // Empty when release_registration took it first, and then nothing is queued. Swapping it out
    // makes sure it is used once.
    if (registration) (*registration)([this](JsLock& js) { return run_first(js); });
  });
}

void Timers::release_registration() {
  std::optional<EnqueueFunction> registration;
  {
    std::lock_guard lock(m_registration_mutex);
    registration.swap(m_registration);
  }
  // Using the registration with a task that does nothing lets the loop end.
  if (registration) (*registration)([](JsLock&) -> base::Status { return {}; });
}

base::Status Timers::run_first(JsLock& js) {
  // The queue can be emptied between the wake-up and this task.
  if (m_queue.empty()) return {};
  std::shared_ptr<Timer> timer = m_queue.begin()->second;
  // Removed before the call, so the callback is free to add and clear timers; the shared pointer
  // keeps this one alive.
  m_queue.erase(m_queue.begin());
  m_running_id = timer->id;
  m_running_cleared = false;

  v8::HandleScope handle_scope(js.isolate);
  std::vector<v8::Local<v8::Value>> arguments;
  for (auto& argument : timer->arguments) arguments.push_back(argument.Get(js.isolate));
  v8::TryCatch try_catch(js.isolate);
  const bool called =
      !timer->callback.Get(js.isolate)
           ->Call(js.context, js.context->Global(), static_cast<int>(arguments.size()), arguments.data())
           .IsEmpty();
  base::Status status;
  // A script exception becomes the task's status, returned after the next timer has been armed.
  if (!called) status = base::fail(script_exception_error(js, try_catch));

  // An interval comes back a delay after this run ended, unless the callback cleared it.
  if (timer->kind == Kind::interval && !m_running_cleared) {
    schedule(timer);
  } else {
    timer->callback.Reset();
    timer->arguments.clear();
  }
  m_running_id = 0;
  // schedule arms only for a new first timer, so those already waiting need this call.
  if (!m_queue.empty()) rearm();
  return status;
}

void Timers::clear(std::uint64_t id) {
  for (auto at = m_queue.begin(); at != m_queue.end(); ++at) {
    if (at->second->id != id) continue;
    const bool was_first = at == m_queue.begin();
    at->second->callback.Reset();
    at->second->arguments.clear();
    m_queue.erase(at);
    if (m_queue.empty()) {
      // Nothing is left to wait for: the wake-up is cancelled, then the registration is given up
      // so that it does not hold the loop open.
      m_service.disarm();
      release_registration();
    } else if (was_first) {
      rearm();
    }
    return;
  }
  // A timer running right now is not in the queue: clearing it keeps an interval from coming back.
  if (id == m_running_id) m_running_cleared = true;
}

void Timers::clear_all() {
  m_service.disarm();
  m_queue.clear();
  release_registration();
}

}  // namespace vexa::js

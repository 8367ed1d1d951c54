/*
 * Runs scripts inside a VU and gives them two native functions, log and sleep, so that tests can
 * watch in which order VUs run and park. A test hands the options made here to a worker's spawn
 * and calls run_script in the body. The script's calls then land in callbacks that build a JsLock
 * from the current isolate and act for the VU they were called in. Every context made holds the
 * log's bare address, so the log must outlive the VUs.
 */
#include "vu_test_support.h"

#include <chrono>

#include "js/engine/vu_fiber_sleep.h"

namespace vexa::js::testing {

ScriptOutcome run_script(JsLock& js, const std::string& source) {
  ScriptOutcome outcome;
  {
    v8::HandleScope handles(js.isolate);
    v8::TryCatch try_catch(js.isolate);
    v8::Local<v8::Script> script;
    v8::Local<v8::Value> value;
    if (v8::Script::Compile(js.context, js.string(source)).ToLocal(&script) &&
        script->Run(js.context).ToLocal(&value)) {
      outcome.text = js.text(value);
    } else if (try_catch.HasTerminated()) {
      // Asked before the exception is read: a termination is no script exception, so threw stays
      // false and text stays empty.
      outcome.terminated = true;
    } else {
      outcome.threw = true;
      outcome.text = js.text(try_catch.Exception());
    }
  }
  VuFiber& vu = VuFiber::of(js);
  // A park that ended by termination returns to script that may finish before V8 notices.
  if (vu.termination_requested() || js.isolate->IsExecutionTerminating()) {
    // The script may have finished first, so text can hold a value while terminated is true.
    outcome.terminated = true;
    vu.cancel_termination(js);
  }
  return outcome;
}

void SharedLog::append(std::uint64_t vu_id, std::string text) {
  LogLine line{vu_id, std::move(text)};
  std::function<void(const LogLine&)> hook;
  {
    // The hook is copied under the lock and called after it is released, so a hook may itself call
    // lines() or append(). Assigning on_line takes no lock and has to come before the VUs log.
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
    hook = on_line;
  }
  if (hook) hook(line);
}

std::vector<LogLine> SharedLog::lines() const {
  std::lock_guard lock(m_mutex);
  return m_lines;
}

namespace {

void log_callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  JsLock js{isolate, isolate->GetCurrentContext()};
  auto* log = static_cast<SharedLog*>(info.Data().As<v8::External>()->Value());
  log->append(VuFiber::of(js).id(), js.text(info[0]));
}

void sleep_callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  JsLock js{isolate, isolate->GetCurrentContext()};
  // A conversion that throws gives no number, and 0 is used instead.
  const double milliseconds = info[0]->NumberValue(js.context).FromMaybe(0);
  const auto duration = std::chrono::duration<double, std::milli>(milliseconds);
  sleep_for(js, std::chrono::duration_cast<std::chrono::nanoseconds>(duration));
}

}  // namespace

VuOptions options_with_log_and_sleep(SharedLog& log) {
  VuOptions options;
  options.make_context = [&log](v8::Isolate* isolate) {
    v8::Local<v8::ObjectTemplate> global = v8::ObjectTemplate::New(isolate);
    global->Set(isolate, "log", v8::FunctionTemplate::New(isolate, log_callback, v8::External::New(isolate, &log)));
    global->Set(isolate, "sleep", v8::FunctionTemplate::New(isolate, sleep_callback));
    return v8::Context::New(isolate, nullptr, global);
  };
  return options;
}

}  // namespace vexa::js::testing

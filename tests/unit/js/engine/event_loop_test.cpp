#include "js/engine/event_loop.h"

#include <gtest/gtest.h>

#include <thread>

#include "js/engine/engine.h"
#include "unit/js/engine/test_isolate.h"

namespace vexa::js {
namespace {

// A runtime on the test's thread with an event loop that blocks while it waits.
class LoopRuntime {
 public:
  LoopRuntime() : m_loop(m_waiter) {
    m_isolate.with([&](JsLock& js) {
      m_loop.attach(js);
      return 0;
    });
    m_isolate.before_teardown([this] { m_loop.release_handles(); });
  }

  // Enters the runtime and runs the function with it.
  template <typename Function>
  auto with(Function&& function) {
    return m_isolate.with(std::forward<Function>(function));
  }

  static base::Status run_script(JsLock& js, const std::string& code) {
    v8::TryCatch try_catch(js.isolate);
    v8::Local<v8::Script> script;
    if (!v8::Script::Compile(js.context, js.string(code)).ToLocal(&script) || script->Run(js.context).IsEmpty()) {
      return base::fail(js.text(try_catch.Exception()));
    }
    return {};
  }

  static std::string global(JsLock& js, const char* name) {
    v8::Local<v8::Value> value;
    if (!js.context->Global()->Get(js.context, js.string(name)).ToLocal(&value)) return "";
    return js.text(value);
  }

  EventLoop& loop() { return m_loop; }

 private:
  BlockingLoopWaiter m_waiter;
  EventLoop m_loop;
  // Declared last: it goes first, releasing the loop's handles while the loop still exists.
  testing::TestIsolate m_isolate;
};

// Work finished on another thread comes back as a task; the loop waits for it, then goes idle.
TEST(EventLoop, RunsTasksQueuedFromOtherThreads) {
  LoopRuntime runtime;
  std::thread worker;
  auto status = runtime.with([&](JsLock& js) {
    return runtime.loop().start(js, [&](JsLock& inner) -> base::Status {
      EnqueueFunction enqueue = runtime.loop().register_callback();
      worker = std::thread([enqueue] {
        enqueue([](JsLock& js) { return LoopRuntime::run_script(js, "globalThis.done = 'from the worker'"); });
      });
      return LoopRuntime::run_script(inner, "globalThis.done = 'first'");
    });
  });
  worker.join();
  EXPECT_TRUE(status.has_value());
  EXPECT_EQ(runtime.with([](JsLock& js) { return LoopRuntime::global(js, "done"); }), "from the worker");
}

// A promise settled from another thread resumes the script's continuation on the loop.
TEST(EventLoop, PromisesSettledFromOtherThreads) {
  LoopRuntime runtime;
  std::thread worker;
  auto status = runtime.with([&](JsLock& js) {
    return runtime.loop().start(js, [&](JsLock& inner) -> base::Status {
      PromiseSettlers settlers;
      auto promise = new_promise(inner, runtime.loop(), &settlers);
      if (!promise) return base::fail(promise.error());
      inner.context->Global()->Set(inner.context, inner.string("pending"), *promise).Check();
      worker = std::thread([settlers] { settlers.resolve([](JsLock& js) { return js.string("resolved"); }); });
      return LoopRuntime::run_script(inner, "pending.then((value) => { globalThis.outcome = value; })");
    });
  });
  worker.join();
  EXPECT_TRUE(status.has_value());
  EXPECT_EQ(runtime.with([](JsLock& js) { return LoopRuntime::global(js, "outcome"); }), "resolved");
}

// Settlers that are dropped on another thread without being called (work that lost track of its
// promise) reject the promise, so the loop does not wait for it forever.
TEST(EventLoop, DroppedSettlersRejectThePromise) {
  LoopRuntime runtime;
  std::thread worker;
  auto status = runtime.with([&](JsLock& js) {
    return runtime.loop().start(js, [&](JsLock& inner) -> base::Status {
      auto settlers = std::make_unique<PromiseSettlers>();
      auto promise = new_promise(inner, runtime.loop(), settlers.get());
      if (!promise) return base::fail(promise.error());
      inner.context->Global()->Set(inner.context, inner.string("pending"), *promise).Check();
      worker = std::thread([settlers = std::move(settlers)]() mutable { settlers.reset(); });
      return LoopRuntime::run_script(inner, "pending.catch((error) => { globalThis.outcome = error.message; })");
    });
  });
  worker.join();
  EXPECT_TRUE(status.has_value());
  EXPECT_EQ(runtime.with([](JsLock& js) { return LoopRuntime::global(js, "outcome"); }),
            "the operation ended without giving a result");
}

// A rejection nobody handles fails the run with its stack; one handled in the same batch does not.
TEST(EventLoop, UnhandledRejections) {
  LoopRuntime runtime;
  auto unhandled = runtime.with([&](JsLock& js) {
    return runtime.loop().start(js, [](JsLock& inner) {
      return LoopRuntime::run_script(inner, "Promise.reject(new Error('nobody listens'))");
    });
  });
  ASSERT_FALSE(unhandled.has_value());
  EXPECT_TRUE(unhandled.error().message().starts_with("Uncaught (in promise) Error: nobody listens\n    at "))
      << unhandled.error().message();

  auto handled = runtime.with([&](JsLock& js) {
    return runtime.loop().start(js, [](JsLock& inner) {
      return LoopRuntime::run_script(inner, "const p = Promise.reject(new Error('late')); p.catch(() => {});");
    });
  });
  EXPECT_TRUE(handled.has_value()) << handled.error().message();
}

// The first error stops the run; what was queued after it runs when the runner drains the loop.
TEST(EventLoop, ErrorsStopTheRunAndLeaveTheRestQueued) {
  LoopRuntime runtime;
  auto status = runtime.with([&](JsLock& js) {
    return runtime.loop().start(js, [&](JsLock&) -> base::Status {
      runtime.loop().register_callback()(
          [](JsLock& js) { return LoopRuntime::run_script(js, "globalThis.later = 1"); });
      return base::fail("the first task failed");
    });
  });
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "the first task failed");
  EXPECT_EQ(runtime.with([](JsLock& js) { return LoopRuntime::global(js, "later"); }), "undefined");
  runtime.with([&](JsLock& js) {
    runtime.loop().wait_on_registered(js);
    return 0;
  });
  EXPECT_EQ(runtime.with([](JsLock& js) { return LoopRuntime::global(js, "later"); }), "1");
}

// An enqueue function used twice is a programming error.
TEST(EventLoop, EnqueueTwiceIsAnError) {
  LoopRuntime runtime;
  EnqueueFunction enqueue = runtime.loop().register_callback();
  enqueue([](JsLock&) -> base::Status { return {}; });
  EXPECT_THROW(enqueue([](JsLock&) -> base::Status { return {}; }), std::logic_error);
}

// Work that finishes after its runtime was torn down (a run stopped during the init stage) settles
// nothing and touches neither the loop nor the isolate: its tasks are dropped.
TEST(EventLoop, SettlersThatOutliveTheRuntimeDoNothing) {
  PromiseSettlers settlers;
  EnqueueFunction late;
  {
    LoopRuntime runtime;
    runtime.with([&](JsLock& js) {
      EXPECT_TRUE(new_promise(js, runtime.loop(), &settlers));
      late = runtime.loop().register_callback();
      return 0;
    });
  }
  bool ran = false;
  std::thread worker([&] {
    settlers.resolve([&](JsLock& js) -> v8::Local<v8::Value> {
      ran = true;
      return v8::Undefined(js.isolate);
    });
    late([&](JsLock&) -> base::Status {
      ran = true;
      return {};
    });
  });
  worker.join();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vexa::js

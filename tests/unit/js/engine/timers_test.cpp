#include "js/engine/timers.h"

#include <gtest/gtest.h>

#include "js/engine/binding_errors.h"
#include "js/engine/fiber_loop_waiter.h"
#include "js/engine/vu_worker.h"

namespace vexa::js {
namespace {

struct TimerRun {
  base::Status status;
  std::string log;
};

// Runs a script in a VU fiber with an event loop and timers, until the loop is idle.
TimerRun run_with_timers(const std::string& source) {
  TimerRun run;
  VuWorker worker(0);
  VuHandle handle = worker.spawn([&](JsLock& js) {
    FiberLoopWaiter waiter;
    EventLoop loop(waiter);
    loop.attach(js);
    AsioTimerService service(VuFiber::of(js).io_context());
    Timers timers(loop, service);
    timers.install(js);
    run.status = loop.start(js, [&](JsLock& inner) -> base::Status {
      v8::TryCatch try_catch(inner.isolate);
      v8::Local<v8::Script> script;
      if (!v8::Script::Compile(inner.context, inner.string(source)).ToLocal(&script) ||
          script->Run(inner.context).IsEmpty()) {
        return base::fail(script_exception_error(inner, try_catch));
      }
      return {};
    });
    v8::Local<v8::Value> log;
    if (js.context->Global()->Get(js.context, js.string("log")).ToLocal(&log)) run.log = js.text(log);
    timers.clear_all();
    loop.release_handles();
  });
  handle.wait();
  worker.stop();
  return run;
}

// Timers run in trigger order, equal delays in the order made; a negative delay is 0; an interval
// that clears itself runs once; the loop lasts until the last timer ran.
TEST(Timers, RunInTriggerOrder) {
  auto run = run_with_timers(
      "globalThis.log = [];\n"
      "setTimeout(() => log.push('b'), 30);\n"
      "setTimeout((x) => log.push(x), 15, 'a');\n"
      "setTimeout(() => log.push('c0'), 0);\n"
      "setTimeout(() => log.push('c1'), -5);\n"
      "const id = setInterval(() => { log.push('i'); clearInterval(id); }, 5);\n"
      "const gone = setTimeout(() => log.push('never'), 1);\n"
      "clearTimeout(gone);\nclearTimeout(12345);\n");
  EXPECT_TRUE(run.status.has_value()) << run.status.error().message();
  EXPECT_EQ(run.log, "c0,c1,i,a,b");
}

// An interval repeats until cleared; ids count from 1.
TEST(Timers, IntervalsRepeat) {
  auto run = run_with_timers(
      "globalThis.log = [];\n"
      "const first = setTimeout(() => {}, 0);\n"
      "let count = 0;\n"
      "const id = setInterval(() => { log.push(++count); if (count === 3) clearInterval(id); }, 1);\n"
      "log.push('ids ' + first + ' ' + id);\n");
  EXPECT_TRUE(run.status.has_value()) << run.status.error().message();
  EXPECT_EQ(run.log, "ids 1 2,1,2,3");
}

// A callback that throws stops the loop with its error; a callback that is not a function throws.
TEST(Timers, Errors) {
  auto thrown = run_with_timers("setTimeout(() => { throw new Error('in a timer'); }, 1);\n");
  ASSERT_FALSE(thrown.status.has_value());
  EXPECT_NE(thrown.status.error().message().find("in a timer"), std::string::npos) << thrown.status.error().message();

  auto not_callable = run_with_timers("setTimeout(undefined, 1);\n");
  ASSERT_FALSE(not_callable.status.has_value());
  EXPECT_NE(not_callable.status.error().message().find("setTimeout's callback isn't a callable function"),
            std::string::npos)
      << not_callable.status.error().message();
}

}  // namespace
}  // namespace vexa::js

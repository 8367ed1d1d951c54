/*
 * Checks the way from script text to running VU instances. Script text goes into a TestFiles, its
 * settings go to Bundle::create, and the bundle then makes instances by VU id. Creating the bundle
 * already runs the script's top-level code once, as VU 0, so faulty scripts are refused there and
 * not at instantiate. Instances made on the test's thread are driven through evaluate and
 * call_export. Those made in a worker's fiber go through run_default_in_fiber, which also runs the
 * event loop, as async default functions need.
 */
#include "js/run/bundle.h"

#include <gtest/gtest.h>

#include "js/engine/console.h"
#include "unit/js/run/bundle_test_support.h"

namespace vexa::js {
namespace {

using namespace std::chrono_literals;
using test_support::levels_and_messages;
using testing::TestFiles;

// Evaluates an expression in an instance's global scope; an exception gives its message.
std::string evaluate(BundleInstance& instance, const std::string& expression) {
  return instance.runtime().with([&](JsLock& js) {
    // Stands before the compile step so that it catches syntax errors as well as exceptions thrown
    // while running.
    v8::TryCatch try_catch(js.isolate);
    v8::Local<v8::Script> script;
    v8::Local<v8::Value> value;
    if (!v8::Script::Compile(js.context, js.string(expression)).ToLocal(&script) ||
        !script->Run(js.context).ToLocal(&value)) {
      return "threw: " + js.text(try_catch.Exception());
    }
    // The value becomes a std::string inside the callback, so no V8 handle leaves it.
    return js.text(value);
  });
}

// Calls an exported function; an exception gives its message.
std::string call_export(BundleInstance& instance, const std::string& name) {
  return instance.runtime().with([&](JsLock& js) {
    v8::TryCatch try_catch(js.isolate);
    v8::Local<v8::Function> function = instance.callable_export(js, name);
    // Nothing was thrown here, so a fixed text is returned and the exception isn't read.
    if (function.IsEmpty()) return std::string("not a function");
    v8::Local<v8::Value> value;
    // Calls with no arguments and the global object as `this`. The event loop isn't started, so an
    // async export would give its promise and not the settled value; run_default_in_fiber is for
    // those.
    if (!function->Call(js.context, js.context->Global(), 0, nullptr).ToLocal(&value)) {
      return "threw: " + js.text(try_catch.Exception());
    }
    return js.text(value);
  });
}

// The first initialisation learns the exported functions and options; unknown option keys only warn.
TEST(Bundle, LearnsExportsAndOptions) {
  TestFiles files{{"/t/main.js",
                   "export const options = { vus: 5, duration: '10s', madeUp: 1 };\n"
                   "export function setup() {}\nexport default function () { return __ENV.TARGET + __VU; }\n"
                   "export const notAFunction = 3;\n"}};
  auto bundle = Bundle::create(files.settings);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  // The script has four exports, but `options` and `notAFunction` aren't functions and must be
  // absent.
  EXPECT_EQ((*bundle)->callable_exports(), (std::set<std::string>{"default", "setup"}));
  EXPECT_EQ((*bundle)->options().vus, base::NullInt::of(5));
  EXPECT_EQ((*bundle)->options().duration, base::NullDuration::of(10s));
  // Has to be an ASSERT, because back() on an empty list is undefined. The warning about `madeUp`
  // is expected to be the last line logged.
  ASSERT_FALSE(files.logger.lines().empty());
  EXPECT_EQ(files.logger.lines().back().message, "There were unknown fields in the options exported in the script");

  auto instance = (*bundle)->instantiate(base::Context::background(), 3);
  // The default function returns TARGET followed by __VU, so "local3" shows that both the
  // environment and the id 3 passed to instantiate reach the script.
  ASSERT_TRUE(instance.has_value()) << instance.error().message();
  EXPECT_EQ(call_export(**instance, "default"), "local3");
}

// Bad exports and options are refused with their messages.
TEST(Bundle, BadExports) {
  struct Case {
    std::string script;
    std::string message;
    std::optional<base::ExitCode> exit_code;
  };
  // Each script breaks a different rule: no function among the exports, a known name that holds a
  // number, options that can't be written as JSON, and an option of the wrong type. Where the exit
  // code is std::nullopt, the error must carry none; only the wrong type gives bad_config.
  const std::vector<Case> cases = {
      {"export const options = {};\n", "no exported functions in script", std::nullopt},
      {"export const setup = 1;\nexport default function () {}\n", "exported 'setup' must be a function", std::nullopt},
      {"const cyclic = {}; cyclic.self = cyclic;\nexport const options = cyclic;\nexport default function () {}\n",
       "error parsing script options: TypeError: Converting circular structure to JSON", std::nullopt},
      {"export const options = { vus: 'many' };\nexport default function () {}\n",
       "parsing options from script got error while parsing \"\\\"vus\\\": \\\"many\\\"\"", base::ExitCode::bad_config},
  };
  for (const auto& test_case : cases) {
    TestFiles files{{"/t/main.js", test_case.script}};
    auto bundle = Bundle::create(files.settings);
    ASSERT_FALSE(bundle.has_value()) << test_case.script;
    // The expected text is searched for and not compared whole, so an error may add context around
    // it.
    EXPECT_NE(bundle.error().message().find(test_case.message), std::string::npos) << bundle.error().message();
    EXPECT_EQ(bundle.error().exit_code(), test_case.exit_code) << test_case.script;
  }
}

// A script that throws in its init stage fails with its source line and exit code 107.
TEST(Bundle, InitExceptionShowsTheLine) {
  TestFiles files{{"/t/main.js", "export default function () {}\n\nthrow new Error('broken init');\n"}};
  auto bundle = Bundle::create(files.settings);
  ASSERT_FALSE(bundle.has_value());
  EXPECT_EQ(bundle.error().exit_code(), base::ExitCode::script_error);
  EXPECT_EQ(bundle.error().hint(), "script exception");
  // The throw stands on the script's third line, after an empty one. The colon after the 3 keeps a
  // line such as 30 from matching, and the column is left open.
  EXPECT_NE(bundle.error().stack_trace().find("file:///t/main.js:3:"), std::string::npos)
      << bundle.error().stack_trace();
}

// Every VU gets its own module instances: state set in one is not seen by another.
TEST(Bundle, EveryInstanceHasItsOwnModules) {
  TestFiles files{{"/t/main.js", "import { inc } from './counter.js';\nexport default function () { return inc(); }\n"},
                  {"/t/counter.js", "let count = 0;\nexport function inc() { return ++count; }\n"}};
  auto bundle = Bundle::create(files.settings);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  auto first = (*bundle)->instantiate(base::Context::background(), 1);
  auto second = (*bundle)->instantiate(base::Context::background(), 2);
  ASSERT_TRUE(first.has_value() && second.has_value());
  // The count lives in a top-level variable of counter.js. The first instance counts 1, 2, and the
  // second starts at 1 again; with a shared module the last call would give 3.
  EXPECT_EQ(call_export(**first, "default"), "1");
  EXPECT_EQ(call_export(**first, "default"), "2");
  EXPECT_EQ(call_export(**second, "default"), "1");
}

// Init-only functions, the module traps, `global` by compatibility mode, and consolidated options.
TEST(Bundle, GlobalsOfTheRuntime) {
  // The same `open` call stands at the top level and in the default function, so its later failure
  // can't come from a missing data.txt, only from the stage it is called in.
  TestFiles files{{"/t/main.js",
                   "export const options = { vus: 2 };\n"
                   "const data = open('./data.txt');\n"
                   "export default function () { return open('./data.txt'); }\n"
                   "export function later() { return require('./main.js'); }\n"
                   "export function read() { return data + ' ' + options.vus; }\n"},
                  {"/t/data.txt", "hello"}};
  auto bundle = Bundle::create(files.settings);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  config::Options consolidated = (*bundle)->options();
  // Must be set before instantiate: the script's own text says 2, and the new instance's
  // `options.vus` has to read 9, which gives "hello 9".
  consolidated.vus = base::NullInt::of(9);
  (*bundle)->set_options(consolidated);
  auto instance = (*bundle)->instantiate(base::Context::background(), 1);
  ASSERT_TRUE(instance.has_value()) << instance.error().message();
  EXPECT_EQ(call_export(**instance, "read"), "hello 9");
  // The init stage is over once instantiate has returned, so both functions throw when called now.
  // call_export turns the exception into text that can be searched.
  EXPECT_NE(call_export(**instance, "default").find("the \"open\" function is only available in the init stage"),
            std::string::npos);
  EXPECT_NE(call_export(**instance, "later").find("the \"require\" function is only available in the init stage"),
            std::string::npos);
  EXPECT_EQ(evaluate(**instance, "global === globalThis"), "true");
  // Merely reading the name throws, so evaluate returns its "threw: " text.
  EXPECT_NE(evaluate(**instance, "module").find("you are trying to access identifier \"module\""), std::string::npos);

  TestFiles base_mode({{"/t/main.js", "export default function () {}\n"}}, config::CompatibilityMode::base);
  auto plain = Bundle::create(base_mode.settings);
  ASSERT_TRUE(plain.has_value());
  auto plain_instance = (*plain)->instantiate(base::Context::background(), 1);
  ASSERT_TRUE(plain_instance.has_value());
  // `typeof` on an undeclared name gives "undefined" and doesn't throw, so this tells that
  // `global` is absent.
  EXPECT_EQ(evaluate(**plain_instance, "typeof global"), "undefined");
}

// A context that ends during an init stage interrupts the script with the context's error.
TEST(Bundle, CancelledInitStageIsInterrupted) {
  // __VU is 0 while the bundle is created, so the endless loop is skipped and create succeeds. VU
  // 1 enters the loop, and nothing but the 50 ms deadline can end it.
  TestFiles files{{"/t/main.js", "export default function () {}\nif (__VU > 0) { for (;;) {} }\n"}};
  auto bundle = Bundle::create(files.settings);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  auto instance = (*bundle)->instantiate(base::Context::background().with_timeout(50ms), 1);
  ASSERT_FALSE(instance.has_value());
  EXPECT_TRUE(instance.error().is(base::ErrorKind::deadline_exceeded)) << instance.error().message();
}

// The first initialisation has the timers of every runtime: a top-level timer runs before it ends.
TEST(Bundle, FirstInitialisationHasTimers) {
  TestFiles files{{"/t/main.js",
                   "setTimeout((word) => console.log(`timer of VU ${__VU} says ${word}`), 1, 'hello');\n"
                   "const cleared = setInterval(() => console.log('never'), 1);\nclearInterval(cleared);\n"
                   "export default function () {}\n"}};
  auto bundle = Bundle::create(files.settings);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  // No instance is made, so the line can only come from the run inside Bundle::create, where __VU
  // is 0. The word comes from the extra setTimeout argument. The list is compared whole, so a line
  // from the cleared interval would fail the test.
  std::vector<std::pair<base::LogLevel, std::string>> expected = {{base::LogLevel::info, "timer of VU 0 says hello"}};
  EXPECT_EQ(levels_and_messages(files.logger.lines_with("source", "console")), expected);
}

// `open` in a module's top-level code run by `require` reads relative to that module; elsewhere
// (after the require returned, in a static import) it keeps its base.
TEST(Bundle, OpenInRequiredModulesIsRelativeToThem) {
  TestFiles files{
      {"/t/main.js",
       "const required = require('./lib/reader.js');\n"
       "const esm = require('./lib/esm.js');\n"
       "const after = required.readLater('./data.txt');\n"
       "export default function () {}\n"
       "export function read() { return [required.atLoad, esm.atLoad, after].join(); }\n"},
      {"/t/data.txt", "outer"},
      {"/t/lib/data.txt", "inner"},
      {"/t/lib/reader.js", "exports.atLoad = open('./data.txt');\nexports.readLater = (name) => open(name);\n"},
      {"/t/lib/esm.js", "export const atLoad = open('./data.txt');\n"}};
  auto bundle = Bundle::create(files.settings);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  auto instance = (*bundle)->instantiate(base::Context::background(), 1);
  ASSERT_TRUE(instance.has_value()) << instance.error().message();
  // reader.js and esm.js open ./data.txt while being loaded from /t/lib and get "inner". readLater
  // is defined in reader.js but called by main.js after the require returned, so the same path
  // leads to /t/data.txt, "outer".
  EXPECT_EQ(call_export(**instance, "read"), "inner,inner,outer");
}

// The console's text forms, and lines at the level of each method with source=console.
TEST(Console, TextForms) {
  // The default function does nothing, but a script without exported functions is refused. The
  // console calls run at the top level, so creating the bundle is enough to log them.
  TestFiles files{{"/t/main.js",
                   "export default function () {}\n"
                   "const cyclic = { name: 'c' }; cyclic.self = cyclic;\n"
                   "console.log('%s placeholder', 'kept');\n"
                   "console.warn({ a: 1, b: 'x', c: [1, 2] });\n"
                   "console.error(cyclic, new Uint8Array([1, 2]), new Error('bad'), () => 1, null);\n"
                   "console.info([], {}, new ArrayBuffer(2));\n"}};
  auto bundle = Bundle::create(files.settings);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  // One entry for each call, in call order; log and info share a level. Arguments are joined by
  // spaces and %s isn't filled in. A string is quoted inside an object but bare as an argument,
  // and an object that contains itself prints [Circular] at that point.
  std::vector<std::pair<base::LogLevel, std::string>> expected = {
      {base::LogLevel::info, "%s placeholder kept"},
      {base::LogLevel::warning, "{ a: 1, b: \"x\", c: [ 1, 2 ] }"},
      {base::LogLevel::error,
       "{ name: \"c\", self: [Circular] } Uint8Array(2) [ 1, 2 ] Error: bad [object Function] null"},
      {base::LogLevel::info, "[] {} ArrayBuffer { [Uint8Contents]: <00 00>, byteLength: 2 }"},
  };
  EXPECT_EQ(levels_and_messages(files.logger.lines_with("source", "console")), expected);
}

}  // namespace
}  // namespace vexa::js

#include "js/engine/vu_worker.h"

namespace vexa::js {
namespace {

// Makes VU `vu_id` in the calling VU fiber, runs its default export through the event loop
// and gives the settled value's text (or the error's message).
std::string run_default_in_fiber(const Bundle& bundle, std::uint64_t vu_id, JsLock& js) {
  auto instance = bundle.instantiate_in_fiber(js, base::Context::background(), vu_id);
  if (!instance) return "error: " + instance.error().message();
  Runtime& runtime = (*instance)->runtime();
  // A Global, because the promise is made in one with() call and read in the next, and a Local is
  // bound to the handle scope it was made in.
  v8::Global<v8::Promise> promise;
  auto status = runtime.with([&](JsLock& entered) {
    // The callback only starts the default function. The loop then runs its timers, so that the
    // promise can settle before start returns.
    return runtime.event_loop().start(entered, [&](JsLock& inner) -> base::Status {
      v8::Local<v8::Value> value;
      // The export is called without a check for an empty function, so the bundle's script must
      // have a default export.
      if (!(*instance)
               ->callable_export(inner, "default")
               ->Call(inner.context, inner.context->Global(), 0, nullptr)
               .ToLocal(&value)) {
        return base::fail("the default function threw");
      }
      // A cast and not a conversion: the default function must be async or return a promise
      // itself.
      promise.Reset(inner.isolate, value.As<v8::Promise>());
      return {};
    });
  });
  return runtime.with([&](JsLock& entered) {
    // On a failed start the promise may never have been set, so only the status is read. Result()
    // needs a settled promise; for a rejected one it gives the reason, whose text is then
    // returned.
    std::string text = status ? entered.text(promise.Get(entered.isolate)->Result()) : status.error().message();
    // Dropped while the isolate is entered, so the destructor, which runs after with() has
    // returned, finds nothing to release.
    promise.Reset();
    return text;
  });
}

// VUs made inside fibers of one worker: each runs its own init stage, and an async default
// function that waits on a timer parks its fiber while the other VUs go on.
TEST(Bundle, InstancesInVuFibers) {
  TestFiles files{{"/t/main.js",
                   "import { inc } from './counter.js';\n"
                   "export default async function () {\n"
                   "  await new Promise((resolve) => setTimeout(resolve, 5));\n"
                   "  return `vu ${__VU} count ${inc()}`;\n"
                   "}\n"},
                  {"/t/counter.js", "let count = 0;\nexport function inc() { return ++count; }\n"}};
  auto bundle = Bundle::create(files.settings);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();

  VuWorker worker(0);
  std::mutex mutex;
  std::vector<std::string> results;
  std::vector<VuHandle> handles;
  for (std::uint64_t vu_id = 1; vu_id <= 3; ++vu_id) {
    // vu_id is copied because the loop changes it while bodies may still be waiting to run. The
    // captured references hold because every handle is waited for below.
    handles.push_back(worker.spawn([&, vu_id](JsLock& js) {
      std::string result = run_default_in_fiber(**bundle, vu_id, js);
      // Taken only after the run has returned. The fibers share one worker thread, so if one
      // parked while holding the mutex, the next to want it would block the thread that the first
      // needs to go on.
      std::lock_guard lock(mutex);
      results.push_back(result);
    }));
  }
  for (auto& handle : handles) handle.wait();
  worker.stop();
  // The order in which the VUs finish isn't part of the test. A count of 1 for each shows that no
  // two share counter.js, although they share a thread.
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{"vu 1 count 1", "vu 2 count 1", "vu 3 count 1"}));
}

}  // namespace
}  // namespace vexa::js

#include "js/engine/module_registry.h"
#include "js/modules/all_modules.h"

namespace vexa::js {
namespace {

// "vexa/timers" exports the runtime's own timer functions.
TEST(Bundle, TimersModuleExportsTheGlobals) {
  // The comparison is by identity, so a module that wrapped the timers in functions of its own
  // would give "false". The await also shows that the imported function works on the runtime's
  // loop.
  TestFiles files{{"/t/main.js",
                   "import { setTimeout as later, clearInterval } from 'vexa/timers';\n"
                   "export default async function () {\n"
                   "  await new Promise((resolve) => later(resolve, 1));\n"
                   "  return later === setTimeout && clearInterval === globalThis.clearInterval;\n"
                   "}\n"}};
  // The resolver has to know the built-in modules for 'vexa/timers' to be found. It and the
  // globals are set before create, which already runs the script's imports.
  files.settings.resolver =
      std::make_shared<ModuleResolver>(files.logger, loader_source_access(files.logger, files.settings.file_systems),
                                       host_modules(modules::built_in_modules()), "file:///t/", SourceMapLoader{});
  files.settings.globals = modules::built_in_globals();
  auto bundle = Bundle::create(files.settings);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();

  VuWorker worker(0);
  std::string result;
  // wait() returns after the body has ended, so the captured `result` is written before it is
  // compared.
  worker.spawn([&](JsLock& js) { result = run_default_in_fiber(**bundle, 1, js); }).wait();
  worker.stop();
  EXPECT_EQ(result, "true");
}

// Counts the instances it makes and ends; each instance's default export is `{ serial }`, or,
// when `fails`, a thrown error instead.
class CountingGlobal final : public Module {
 public:
  explicit CountingGlobal(bool fails) : m_fails(fails) {}
  // Nested, so that it may read the private m_fails of its root.
  class Counted final : public Instance {
   public:
    // Keeps a plain reference, and the destructor still writes through it, so the module must
    // outlive its instances.
    Counted(CountingGlobal& root, int serial) : m_root(root), m_serial(serial) {}
    ~Counted() override { ++m_root.ended; }
    Exports exports(JsLock& js) override {
      Exports exports;
      if (m_root.m_fails) {
        // The failure travels as a pending exception in the isolate; the exports returned with it
        // are empty.
        js.isolate->ThrowException(v8::Exception::Error(js.string("no object today")));
        return exports;
      }
      v8::Local<v8::Object> object = v8::Object::New(js.isolate);
      (void)object->Set(js.context, js.string("serial"), v8::Number::New(js.isolate, m_serial)).IsJust();
      exports.default_export = object;
      return exports;
    }

   private:
    CountingGlobal& m_root;
    int m_serial;
  };
  std::unique_ptr<Instance> new_module_instance(JsLock&, VU&) override {
    // Incremented before use: the first instance has serial 1, and a serial tells how many had
    // been made by then.
    return std::make_unique<Counted>(*this, ++made);
  }
  // made minus ended is the number of instances alive.
  int made = 0;
  int ended = 0;

 private:
  bool m_fails;
};

// A module-made global: one instance per runtime, alive as long as the runtime, its default export
// the global; an instance that gives none stops the bundle naming the global.
TEST(Bundle, ModuleGlobalsInEveryRuntime) {
  TestFiles files{{"/t/main.js", "export default function () { return counted.serial; }\n"}};
  // The test keeps its own shared_ptr to read the counters while the bundle uses the module.
  auto global = std::make_shared<CountingGlobal>(false);
  files.settings.globals = {{"counted", global}};
  auto bundle = Bundle::create(files.settings);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  // The first initialisation made instance 1 and ended it together with its runtime, before create
  // returned.
  EXPECT_EQ(global->made, 1);
  EXPECT_EQ(global->ended, 1);
  {
    auto instance = (*bundle)->instantiate(base::Context::background(), 1);
    ASSERT_TRUE(instance.has_value()) << instance.error().message();
    // Serial 2 belongs to this VU's runtime. It must still be alive after the call, so ended stays
    // at 1 until the instance leaves the block and then becomes 2.
    EXPECT_EQ(call_export(**instance, "default"), "2");
    EXPECT_EQ(global->ended, 1);
  }
  EXPECT_EQ(global->ended, 2);

  // The script never reads `counted`, so the failure must come from setting up the global and not
  // from running the script. The thrown error's text has to appear as the reason.
  TestFiles broken{{"/t/main.js", "export default function () {}\n"}};
  broken.settings.globals = {{"counted", std::make_shared<CountingGlobal>(true)}};
  auto failed = Bundle::create(broken.settings);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message().find("unable to set counted object globally; reason: Error: no object today"),
            std::string::npos)
      << failed.error().message();
}

}  // namespace
}  // namespace vexa::js

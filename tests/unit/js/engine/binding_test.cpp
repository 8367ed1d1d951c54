#include "js/engine/binding.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "base/message_format.h"
#include "js/engine/binding_names.h"
#include "js/engine/engine.h"
#include "unit/js/engine/test_isolate.h"

namespace vexa::js {
namespace {

using Runtime = testing::TestIsolate;

class Counter {
 public:
  static inline int live = 0;

  explicit Counter(std::int64_t start) : m_value(start) { ++live; }
  ~Counter() { --live; }

  static void bind(ClassBuilder<Counter>& builder) {
    builder.name("Counter")
        .constructor<std::int64_t>()
        .method<&Counter::add>("add")
        .getter<&Counter::value, &Counter::set>("value")
        .getter<&Counter::value>("readOnlyValue")
        .method<&Counter::describe>("describe")
        .method<&Counter::copy>("copy")
        .method<&Counter::merge>("merge")
        .method<&Counter::explode>("explode")
        .method<&Counter::arity>("arity")
        .constant("LIMIT", 100)
        .constant("KIND", "counter");
  }

  std::int64_t add(std::int64_t by) { return m_value += by; }
  std::int64_t value() const { return m_value; }
  base::Status set(std::int64_t value) {
    if (value < 0) return base::fail("negative counter value");
    m_value = value;
    return {};
  }
  std::string describe(JsLock& js, std::string_view prefix) const {
    return std::string(prefix) + std::to_string(m_value) + (js.isolate != nullptr ? "" : "?");
  }
  std::shared_ptr<Counter> copy() const { return std::make_shared<Counter>(m_value); }
  std::int64_t merge(Counter* other) { return m_value += other->m_value; }
  int explode() { throw std::runtime_error("the counter exploded"); }
  std::string arity(const Arguments& arguments) const {
    return std::to_string(arguments.count()) + (arguments.given(0) ? " given" : " missing");
  }

 private:
  std::int64_t m_value;
};

std::vector<double> doubled(const std::vector<double>& values) {
  std::vector<double> result;
  for (double value : values) result.push_back(value * 2);
  return result;
}
std::map<std::string, std::vector<std::string>> echo_map(std::map<std::string, std::vector<std::string>> value) {
  return value;
}
std::optional<std::int32_t> echo_optional(std::optional<std::int32_t> value) { return value; }
std::uint8_t echo_byte(std::uint8_t value) { return value; }
bool negate(bool value) { return !value; }
std::string shout(std::string_view text) { return std::string(text) + "!"; }
std::vector<std::uint8_t> reversed_bytes(std::vector<std::uint8_t> bytes) { return {bytes.rbegin(), bytes.rend()}; }
v8::Local<v8::Value> identity(v8::Local<v8::Value> value) { return value; }
base::Result<std::string> checked(std::int32_t value) {
  if (value > 10) return base::fail("too big: " + std::to_string(value));
  return std::string("ok");
}
// Calls a script function; its exception comes back as an error and is thrown again by the binding.
base::Status call_back(JsLock& js, v8::Local<v8::Function> function) {
  v8::TryCatch try_catch(js.isolate);
  v8::Local<v8::Value> ignored;
  if (!function->Call(js.context, v8::Undefined(js.isolate), 0, nullptr).ToLocal(&ignored)) {
    return base::fail(script_exception_error(js, try_catch));
  }
  return {};
}

// A module instance with a member function bound to it.
class CounterModule final : public Instance {
 public:
  Exports exports(JsLock& js) override {
    ExportsBuilder builder(js);
    builder.constructor<Counter>("Counter")
        .function<&doubled>("doubled")
        .function<&echo_map>("echoMap")
        .function<&echo_optional>("echoOptional")
        .function<&echo_byte>("echoByte")
        .function<&negate>("negate")
        .function<&shout>("shout")
        .function<&reversed_bytes>("reversedBytes")
        .function<&identity>("identity")
        .function<&checked>("checked")
        .function<&call_back>("callBack")
        .method<&CounterModule::calls>("calls", this)
        .value("version", js.string("1.0"));
    return builder.build(js);
  }
  int calls() { return ++m_calls; }

 private:
  int m_calls = 0;
};

// A runtime whose global `m` is the module's default export.
template <typename Module>
class RuntimeWith : public Runtime {
 public:
  RuntimeWith() {
    with([&](JsLock& js) {
      Exports exports = m_module.exports(js);
      return js.context->Global()->Set(js.context, js.string("m"), exports.default_export).FromJust();
    });
  }

 private:
  Module m_module;
};
using ModuleRuntime = RuntimeWith<CounterModule>;

// What each object made by ViewModule's constructor adds to.
struct Tally {
  std::int64_t total = 0;
  std::int64_t add(std::int64_t by) { return total += by; }
};

// A module whose functions read the script's arguments themselves and build plain objects.
class ViewModule final : public Instance {
 public:
  Exports exports(JsLock& js) override {
    ExportsBuilder builder(js);
    builder.function<&ViewModule::describe>("describe", this, {.length = 2})
        .function<&ViewModule::make>("Tally", this, {.length = 1, .construct = Construct::allow})
        .function<&ViewModule::receiver>("receiver", this)
        .function<&ViewModule::refuse>("refuse", this)
        .function<&ViewModule::define>("define", this)
        .function<&ViewModule::assign>("assign", this)
        .function<&ViewModule::terminate_then_assign>("terminateThenAssign", this);
    return builder.build(js);
  }

  // "<count> <given(0)> <type of at(0)>"
  std::string describe(JsLock&, const Arguments& arguments) {
    return base::format_message("%d %t %s", arguments.count(), arguments.given(0), js_type_name(arguments.at(0)));
  }
  v8::Local<v8::Value> receiver(const Arguments& arguments) { return arguments.receiver(); }
  // A plain object with a read-only name and an `add` bound to a host object of its own.
  base::Result<v8::Local<v8::Value>> make(JsLock& js, const Arguments& arguments) {
    v8::Local<v8::Object> object = v8::Object::New(js.isolate);
    v8::Local<v8::Function> add;
    if (!bound_function<&Tally::add>(js, "add", &m_tallies.emplace_back()).ToLocal(&add)) {
      return base::fail(exception_pending());
    }
    VEXA_TRY(define_read_only(js, object, "name", arguments.at(0)));
    VEXA_TRY(define_property(js, object, "add", add));
    return v8::Local<v8::Value>(object);
  }
  base::Status refuse(const Arguments&) { return base::fail("refused"); }
  // define(object, name, value): a read-only property.
  base::Status define(JsLock& js, const Arguments& arguments) {
    if (!arguments.at(0)->IsObject()) return base::fail("an object, please");
    return define_read_only(js, arguments.at(0).As<v8::Object>(), js.text(arguments.at(1)), arguments.at(2));
  }
  // assign(object, value): object.x = value, through any setter the script gave.
  base::Status assign(JsLock& js, const Arguments& arguments) {
    if (!arguments.at(0)->IsObject()) return base::fail("an object, please");
    VEXA_TRY(set_property(js, arguments.at(0).As<v8::Object>(), "x", arguments.at(1)));
    return {};
  }
  // The script is terminated from within; assigning through a script setter then gets nothing back.
  base::Status terminate_then_assign(JsLock& js, const Arguments& arguments) {
    js.isolate->TerminateExecution();
    return assign(js, arguments);
  }

 private:
  std::deque<Tally> m_tallies;
};

// A bound class from a script: constructor, method, getter with setter, constants, instanceof.
TEST(Binding, BoundClassFromScript) {
  ModuleRuntime runtime;
  EXPECT_EQ(runtime.run("const c = new m.Counter(5); c.add(2)"), "7");
  EXPECT_EQ(runtime.run("c.value = 11; [c.value, c.readOnlyValue].join()"), "11,11");
  EXPECT_EQ(runtime.run("[m.Counter.LIMIT, c.LIMIT, c.KIND, m.Counter.name, c instanceof m.Counter].join()"),
            "100,100,counter,Counter,true");
  EXPECT_EQ(runtime.run("c.describe('at ')"), "at 11");
  EXPECT_EQ(runtime.run("const d = c.copy(); d.add(1); [d instanceof m.Counter, d.value, c.value].join()"),
            "true,12,11");
  EXPECT_EQ(runtime.run("c.merge(d)"), "23");
  EXPECT_EQ(runtime.run("m.Counter.LIMIT = 5; m.Counter.LIMIT"), "100");
  EXPECT_EQ(runtime.run("Object.keys(c).length"), "0");
}

// Failures reach the script as its own exceptions; no C++ exception crosses into the engine.
TEST(Binding, ErrorsBecomeScriptExceptions) {
  ModuleRuntime runtime;
  runtime.run("const c = new m.Counter(1);");
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"c.value = -1", "error: Error: negative counter value"},
      {"c.explode()", "error: Error: the counter exploded"},
      {"m.checked(11)", "error: Error: too big: 11"},
      {"m.checked(3)", "ok"},
      {"m.doubled('abc')", "error: TypeError: invalid type string, expected array"},
      {"m.doubled([1, 'x'])", "2,NaN"},
      {"m.echoByte(256)", "error: TypeError: number 256 is out of range"},
      {"m.echoByte(-1)", "error: TypeError: number -1 is out of range"},
      {"c.merge({})", "error: TypeError: invalid type object, expected Counter"},
      {"c.add.call({}, 1)", "error: TypeError: Illegal invocation"},
      {"m.Counter(1)", "error: TypeError: Class constructor Counter cannot be invoked without 'new'"},
      {"new m.doubled([])", "error: TypeError: m.doubled is not a constructor"},
      {"c.add({ valueOf() { throw new RangeError('from valueOf') } })", "error: RangeError: from valueOf"},
  };
  for (const Case& test : cases) EXPECT_EQ(runtime.run(test.source), test.expected) << test.source;
  EXPECT_EQ(runtime.run("try { c.explode() } catch (e) { e instanceof Error }"), "true");
}

// A script exception that became an error is thrown again as the very same value.
TEST(Binding, ScriptExceptionReRaisedAsItIs) {
  ModuleRuntime runtime;
  EXPECT_EQ(runtime.run("const thrown = new TypeError('mine');"
                        "let caught; try { m.callBack(() => { throw thrown }) } catch (e) { caught = e }"
                        "caught === thrown"),
            "true");
  EXPECT_EQ(runtime.run("m.callBack(() => 1)"), "undefined");
}

// Values convert both ways: numbers, texts, bytes, lists, records, optionals and script values.
TEST(Binding, ConversionRoundTrips) {
  ModuleRuntime runtime;
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"JSON.stringify(m.doubled([1, 2.5, -3]))", "[2,5,-6]"},
      {"JSON.stringify(m.echoMap({b: ['x'], a: ['y', 'z']}))", R"({"a":["y","z"],"b":["x"]})"},
      {"JSON.stringify([m.echoOptional(undefined), m.echoOptional(null), m.echoOptional(7.9)])", "[null,null,7]"},
      {"[m.negate(0), m.negate('x')].join()", "true,false"},
      {"[m.shout('héllo'), m.shout(12)].join()", "héllo!,12!"},
      {"Array.from(new Uint8Array(m.reversedBytes(new Uint8Array([1, 2, 3])))).join()", "3,2,1"},
      {"m.reversedBytes('ab') instanceof ArrayBuffer", "true"},
      {"const o = {}; m.identity(o) === o", "true"},
      {"m.echoByte(255.9)", "255"},
      {"[m.version, m.calls(), m.calls()].join()", "1.0,1,2"},
      {"[m.doubled.name, m.doubled.length, m.Counter.length].join()", "doubled,1,1"},
  };
  for (const Case& test : cases) EXPECT_EQ(runtime.run(test.source), test.expected) << test.source;
}

// Named exports and the default object hold the same values; a class template is made once per isolate.
TEST(Binding, ExportsAndClassTemplatePerIsolate) {
  Runtime runtime;
  runtime.with([](JsLock& js) {
    CounterModule module;
    Exports exports = module.exports(js);
    EXPECT_TRUE(exports.has_named);
    ASSERT_EQ(exports.named.size(), 13u);
    EXPECT_EQ(exports.named[0].first, "Counter");
    v8::Local<v8::Value> from_default =
        exports.default_export.As<v8::Object>()->Get(js.context, js.string("Counter")).ToLocalChecked();
    EXPECT_TRUE(from_default->StrictEquals(exports.named[0].second));
    v8::Local<v8::Function> again = class_constructor<Counter>(js).ToLocalChecked();
    EXPECT_TRUE(again->StrictEquals(exports.named[0].second));
  });
  // A second isolate gets its own template and works alike.
  ModuleRuntime other;
  EXPECT_EQ(other.run("new m.Counter(2).add(2)"), "4");
}

// The host can wrap and unwrap its own objects and keep a share of them.
TEST(Binding, WrapAndUnwrapFromTheHost) {
  auto kept = std::make_shared<Counter>(40);
  {
    Runtime runtime;
    runtime.with([&](JsLock& js) {
      v8::Local<v8::Object> object = wrap(js, kept).ToLocalChecked();
      EXPECT_EQ(unwrap<Counter>(js, object), kept.get());
      EXPECT_EQ(unwrap<Counter>(js, v8::Object::New(js.isolate)), nullptr);
      EXPECT_EQ(unwrap<Counter>(js, js.string("x")), nullptr);
      return js.context->Global()->Set(js.context, js.string("counter"), object).FromJust();
    });
    EXPECT_EQ(runtime.run("counter.add(2)"), "42");
    EXPECT_EQ(kept.use_count(), 2);
  }
  EXPECT_EQ(kept.use_count(), 1);
  EXPECT_EQ(kept->value(), 42);
}

// Host objects are freed when their script objects are collected, and all of them at isolate teardown.
TEST(Binding, WrappedObjectsNeverOutliveTheIsolate) {
  int live_before = Counter::live;
  {
    ModuleRuntime runtime;
    runtime.run(
        "globalThis.kept = [new m.Counter(1), new m.Counter(2)];"
        "(function () { for (let i = 0; i < 100; i++) new m.Counter(i); })();");
    EXPECT_EQ(Counter::live, live_before + 102);
    runtime.collect_garbage();
    EXPECT_EQ(Counter::live, live_before + 2);
    EXPECT_EQ(runtime.held_count(), 2u);
    EXPECT_EQ(runtime.run("kept[0].add(kept[1].value)"), "3");
  }
  EXPECT_EQ(Counter::live, live_before);
}

// Host memory that a wrapped object keeps alive counts toward the engine's external memory while
// the object lives, and is taken off the count once the object is collected.
TEST(Binding, WrappedObjectsReportTheirHostMemory) {
  Runtime runtime;
  constexpr std::int64_t k_bytes = 8 << 20;
  const auto external_memory = [&] {
    return runtime.with([](JsLock& js) { return js.isolate->AdjustAmountOfExternalAllocatedMemory(0); });
  };
  const std::int64_t before = external_memory();
  runtime.with([&](JsLock& js) {
    v8::HandleScope scope(js.isolate);
    EXPECT_FALSE(wrap(js, std::make_shared<Counter>(1), k_bytes).IsEmpty());
  });
  EXPECT_EQ(external_memory(), before + k_bytes);
  runtime.collect_garbage();
  // The release is reported with the next wrap.
  runtime.with([&](JsLock& js) {
    v8::HandleScope scope(js.isolate);
    auto kept = wrap(js, std::make_shared<Counter>(2));
    EXPECT_EQ(js.isolate->AdjustAmountOfExternalAllocatedMemory(0), before);
  });
}

// Script objects that hold much host memory but little engine memory are still collected: past a
// budget of held host memory a collection runs, and what scripts keep moves the next threshold
// (to twice what is kept, when that is more), so a growing kept set is not collected per object.
TEST(Binding, HeldHostMemoryStaysWithinBudget) {
  Runtime runtime;
  constexpr std::size_t k_bytes = 1 << 20;
  const std::size_t budget = IsolateBindings::k_held_bytes_budget;
  const auto held_bytes = [&] {
    return runtime.with([](JsLock& js) { return IsolateBindings::of(js.isolate).held_external_bytes(); });
  };
  const auto wrap_dropped = [&](int count) {
    runtime.with([&](JsLock& js) {
      for (int index = 0; index < count; ++index) {
        v8::HandleScope scope(js.isolate);
        EXPECT_FALSE(wrap(js, std::make_shared<Counter>(index), k_bytes).IsEmpty());
        EXPECT_LE(IsolateBindings::of(js.isolate).held_external_bytes(), budget + k_bytes);
      }
    });
  };
  wrap_dropped(64);

  runtime.with([&](JsLock& js) {
    v8::HandleScope scope(js.isolate);
    auto kept = v8::Array::New(js.isolate, 8);
    for (std::uint32_t index = 0; index < 8; ++index) {
      v8::Local<v8::Object> object = wrap(js, std::make_shared<Counter>(index), k_bytes).ToLocalChecked();
      EXPECT_TRUE(kept->Set(js.context, index, object).FromJust());
    }
    return js.context->Global()->Set(js.context, js.string("kept"), kept).FromJust();
  });
  const std::size_t with_kept = held_bytes();
  EXPECT_GE(with_kept, 8 * k_bytes);
  runtime.with([&](JsLock& js) {
    for (int index = 0; index < 64; ++index) {
      v8::HandleScope scope(js.isolate);
      EXPECT_FALSE(wrap(js, std::make_shared<Counter>(index), k_bytes).IsEmpty());
      EXPECT_LE(IsolateBindings::of(js.isolate).held_external_bytes(), 2 * with_kept + budget + k_bytes);
    }
  });
  EXPECT_EQ(runtime.run("kept[7].add(1)"), "8");
}

// Dropped objects are freed by young-generation collections long before the full-collection
// budget, and the collector the engine needs for that is not visible to scripts.
TEST(Binding, DroppedHostMemoryIsFreedYoung) {
  Runtime runtime;
  static int full_collections = 0;
  full_collections = 0;
  constexpr std::size_t k_bytes = 64 * 1024;
  runtime.with([&](JsLock& js) {
    js.isolate->AddGCPrologueCallback([](v8::Isolate*, v8::GCType, v8::GCCallbackFlags) { ++full_collections; },
                                      v8::kGCTypeMarkSweepCompact);
    for (int index = 0; index < 1000; ++index) {
      v8::HandleScope scope(js.isolate);
      EXPECT_FALSE(wrap(js, std::make_shared<Counter>(index), k_bytes).IsEmpty());
      ASSERT_LE(IsolateBindings::of(js.isolate).held_external_bytes(),
                IsolateBindings::k_young_held_bytes_budget + 2 * k_bytes);
    }
  });
  EXPECT_EQ(full_collections, 0);
  EXPECT_EQ(runtime.run("typeof __vexaCollectGarbage"), "undefined");
}

// Objects that all stay referenced (a batch's responses) cost a few collections, not one each.
TEST(Binding, GrowingKeptHostMemoryCollectsRarely) {
  Runtime runtime;
  static int full_collections = 0;
  full_collections = 0;
  runtime.with([&](JsLock& js) {
    js.isolate->AddGCPrologueCallback([](v8::Isolate*, v8::GCType, v8::GCCallbackFlags) { ++full_collections; },
                                      v8::kGCTypeMarkSweepCompact);
    v8::HandleScope scope(js.isolate);
    auto kept = v8::Array::New(js.isolate, 64);
    for (std::uint32_t index = 0; index < 64; ++index) {
      v8::Local<v8::Object> object = wrap(js, std::make_shared<Counter>(index), 1 << 20).ToLocalChecked();
      EXPECT_TRUE(kept->Set(js.context, index, object).FromJust());
    }
    EXPECT_EQ(IsolateBindings::of(js.isolate).held_count(), 64u);
  });
  EXPECT_LE(full_collections, 12);
}

// A function reading its own arguments tells a missing argument from undefined, on a module and
// on a bound class alike, and has the length and constructor behaviour it was bound with.
TEST(Binding, ArgumentsViewTellsMissingFromUndefined) {
  RuntimeWith<ViewModule> runtime;
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"m.describe()", "0 false undefined"},
      {"m.describe(undefined)", "1 true undefined"},
      {"m.describe(null, 2, 3)", "3 true null"},
      {"[m.describe.name, m.describe.length, m.Tally.length, m.refuse.length].join()", "describe,2,1,0"},
      {"new m.describe()", "error: TypeError: m.describe is not a constructor"},
      {"const o = {}; m.receiver.call(o) === o", "true"},
  };
  for (const Case& test : cases) EXPECT_EQ(runtime.run(test.source), test.expected) << test.source;

  ModuleRuntime counters;
  EXPECT_EQ(counters.run("const c = new m.Counter(1); [c.arity(), c.arity(undefined), c.arity(1, 2)].join()"),
            "0 missing,1 given,2 given");
  EXPECT_EQ(counters.run("c.arity.call({})"), "error: TypeError: Illegal invocation");
}

// A constructor may return a plain object whose properties and per-object functions the binding made.
TEST(Binding, ArgumentsViewBuildsPlainObjects) {
  RuntimeWith<ViewModule> runtime;
  EXPECT_EQ(runtime.run("const t = new m.Tally('first'); t.add(2); t.add(3)"), "5");
  EXPECT_EQ(runtime.run("const u = m.Tally('second'); u.add(1); [t.add(0), u.name, t.add.name, t.add.length].join()"),
            "5,second,add,1");
  EXPECT_EQ(runtime.run("JSON.stringify(Object.keys(t))"), R"(["name","add"])");
  EXPECT_EQ(runtime.run("t.name = 'other'; delete t.name; t.name"), "first");
}

// Failures go back as script exceptions: a returned error as an Error, a script exception that a
// property definition met as the script's own value, a refused definition with its own message.
TEST(Binding, ArgumentsViewFailures) {
  RuntimeWith<ViewModule> runtime;
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"m.refuse()", "error: Error: refused"},
      {"m.assign(1)", "error: Error: an object, please"},
      {"const o = {}; m.assign(o, 7); o.x", "7"},
      {"m.assign({ set x(v) { throw new RangeError('from the setter') } }, 1)", "error: RangeError: from the setter"},
      {"m.define(Object.freeze({}), 'y', 1)", "error: Error: cannot define the property 'y'"},
      {"const d = {}; m.define(d, 'y', 2); d.y = 3; d.y", "2"},
  };
  for (const Case& test : cases) EXPECT_EQ(runtime.run(test.source), test.expected) << test.source;
  EXPECT_EQ(
      runtime.run("const thrown = new TypeError('mine'); let caught;"
                  "try { m.assign({ set x(v) { throw thrown } }, 1) } catch (e) { caught = e } caught === thrown"),
      "true");
}

// A binding whose engine calls fail because the script is being terminated returns without
// throwing anything of its own, and the isolate runs again once the termination is cancelled.
TEST(Binding, TerminatingIsolateReturnsQuietly) {
  RuntimeWith<ViewModule> runtime;
  const std::string terminated =
      runtime.run("let reached = false; m.terminateThenAssign({ set x(v) { reached = true } }, 1); 'went on'");
  EXPECT_EQ(terminated.rfind("error: ", 0), 0u) << terminated;
  runtime.with([](JsLock& js) { js.isolate->CancelTerminateExecution(); });
  EXPECT_EQ(runtime.run("reached"), "false");
  EXPECT_EQ(runtime.run("new m.Tally('after').add(4)"), "4");
}

// Host names map to script names by the field and method rules.
TEST(BindingNames, FieldAndMethodNames) {
  struct Case {
    const char* host;
    const char* field;
    const char* method;
  };
  const Case cases[] = {
      {"Name", "name", "name"},
      {"TLSVersion", "tls_version", "tLSVersion"},
      {"HTTPRequest", "http_request", "hTTPRequest"},
      {"UserID", "user_id", "userID"},
      {"Field2Name", "field2_name", "field2Name"},
      {"OCSP", "ocsp", "ocsp"},
      {"JSON", "json", "json"},
      {"URL", "url", "url"},
      {"HTML", "html", "html"},
      {"XClient", "x_client", "Client"},
      {"already_snake", "already_snake", "already_snake"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(field_script_name(test.host), test.field) << test.host;
    EXPECT_EQ(method_script_name(test.host), test.method) << test.host;
  }
  EXPECT_EQ(field_script_name("Secret", "-"), std::nullopt);
  EXPECT_EQ(field_script_name("Timeout", "timeoutMs"), "timeoutMs");
}

}  // namespace
}  // namespace vexa::js

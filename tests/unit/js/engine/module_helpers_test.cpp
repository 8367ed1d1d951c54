/*
 * Checks the helpers that carry values and errors between scripts and C++: byte and text
 * conversion, async function detection, deep freezing, metric tags, random numbers and
 * interruption errors. Most tests build a Runtime, evaluate a script expression in it and pass the
 * resulting V8 value to the helper under test. Failures are compared by their full message, so the
 * wording is part of what is checked. Script globals last as long as the Runtime, so later steps
 * of a test can see, or be upset by, what earlier ones did.
 */
#include "js/engine/module_helpers.h"

#include <gtest/gtest.h>

#include <map>

#include "js/engine/binding_registry.h"
#include "js/engine/engine.h"
#include "unit/js/engine/test_isolate.h"

namespace vexa::js {
namespace {

// The test isolate, with a helper that evaluates an expression and hands its value to a body.
class Runtime : public testing::TestIsolate {
 public:
  // Returns whatever the body returns, so a test can use it for checks alone or to bring a result
  // out.
  template <typename Body>
  auto with_value(const std::string& expression, Body&& body) {
    return with([&](JsLock& js) {
      // ToLocalChecked ends the process if the expression doesn't compile or throws, so
      // expressions must evaluate cleanly; a throw meant for a helper has to sit in a getter or
      // proxy trap that runs later.
      v8::Local<v8::Value> value =
          v8::Script::Compile(js.context, js.string(expression)).ToLocalChecked()->Run(js.context).ToLocalChecked();
      return body(js, value);
    });
  }
  std::string run(const std::string& expression) {
    return with_value(expression, [](JsLock& js, v8::Local<v8::Value> value) { return js.text(value); });
  }
};

// The error is read only on failure, so success and failure can both be compared as text.
std::string error_text(const base::Status& status) { return status ? "ok" : status.error().message(); }

// Texts, byte views and ArrayBuffers become bytes and text; anything else names its type.
TEST(ModuleHelpers, ToBytesAndToString) {
  Runtime runtime;
  struct Case {
    const char* expression;
    const char* expected;
  };
  // The views check that offset and length are respected: bytes 1 and 2 of "abcd" give "bc", and a
  // view from offset 2 of "abc" gives "c", not the whole buffer. The first case is a single
  // non-ASCII character that must come out as two UTF-8 bytes.
  const Case cases[] = {
      {"'h\\u00e9'", "h\xc3\xa9"},
      {"new Uint8Array([104, 105])", "hi"},
      {"new Uint8Array([97, 98, 99]).buffer", "abc"},
      {"new DataView(new Uint8Array([97, 98, 99, 100]).buffer, 1, 2)", "bc"},
      {"new Uint8Array(new Uint8Array([97, 98, 99]).buffer, 2)", "c"},
      {"''", ""},
      {"5", "invalid type number, expected string, []byte or ArrayBuffer"},
      {"({})", "invalid type object, expected string, []byte or ArrayBuffer"},
      {"[1, 2]", "invalid type array, expected string, []byte or ArrayBuffer"},
      {"null", "invalid type null, expected string, []byte or ArrayBuffer"},
      {"undefined", "invalid type undefined, expected string, []byte or ArrayBuffer"},
  };
  for (const Case& test : cases) {
    runtime.with_value(test.expression, [&](JsLock& js, v8::Local<v8::Value> value) {
      auto text = to_string(js, value);
      auto bytes = to_bytes(js, value);
      // Both helpers share one expected text, so they must agree on the content and on the error
      // message.
      EXPECT_EQ(text ? *text : text.error().message(), test.expected) << test.expression;
      EXPECT_EQ(bytes ? std::string(bytes->begin(), bytes->end()) : bytes.error().message(), test.expected)
          << test.expression;
    });
  }
}

// Only values whose constructor is named "AsyncFunction" count as async functions.
TEST(ModuleHelpers, IsAsyncFunction) {
  Runtime runtime;
  // The check goes by name alone: a plain object with a matching constructor name passes, while an
  // async generator, whose constructor is AsyncGeneratorFunction, does not. Values without a
  // constructor and a getter that throws give false rather than an error.
  const std::pair<const char*, bool> cases[] = {
      {"(async function () {})", true},
      {"(async () => 1)", true},
      {"({ constructor: { name: 'AsyncFunction' } })", true},
      {"(function () {})", false},
      {"(async function* () {})", false},
      {"undefined", false},
      {"null", false},
      {"5", false},
      {"({ get constructor() { throw new Error('no') } })", false},
  };
  for (const auto& [expression, expected] : cases) {
    runtime.with_value(expression, [&](JsLock& js, v8::Local<v8::Value> value) {
      EXPECT_EQ(is_async_function(js, value), expected) << expression;
    });
  }
}

// Deep freezing reaches nested objects, survives cycles and reports the failing property path.
TEST(ModuleHelpers, FreezeObject) {
  Runtime runtime;
  // Stored as a global so the next step can inspect the same object; o.a.self points back to the
  // root and would make a naive walk recurse forever.
  runtime.with_value(
      "globalThis.o = { a: { b: [1, { c: 2 }] }, d: 'x' }; o.a.self = o; o",
      [](JsLock& js, v8::Local<v8::Value> value) { EXPECT_EQ(error_text(freeze_object(js, value)), "ok"); });
  EXPECT_EQ(runtime.run("[Object.isFrozen(o), Object.isFrozen(o.a), Object.isFrozen(o.a.b[1])].join()"),
            "true,true,true");
  // A value that is no object counts as success, with nothing to freeze.
  runtime.with_value("undefined", [](JsLock& js, v8::Local<v8::Value> value) {
    EXPECT_EQ(error_text(freeze_object(js, value)), "ok");
  });
  // Freezing the proxy runs its trap, which throws. Each level on the way out puts its property
  // name in front, so the message reads from the outermost property, a, to b and then the cause.
  runtime.with_value(
      "({ a: { b: new Proxy({}, { preventExtensions() { throw new Error('no freezing') } }) } })",
      [](JsLock& js, v8::Local<v8::Value> value) {
        EXPECT_EQ(error_text(freeze_object(js, value)),
                  "deep freezing the property a failed: deep freezing the property b failed: object freeze failed: "
                  "Error: no freezing");
      });
  // When the root itself fails there is no property path, just the cause.
  runtime.with_value("new Proxy({}, { preventExtensions() { throw new Error('top') } })",
                     [](JsLock& js, v8::Local<v8::Value> value) {
                       EXPECT_EQ(error_text(freeze_object(js, value)), "object freeze failed: Error: top");
                     });
  // Keep this step last: it removes Object.isFrozen from the runtime's global Object, which the
  // check above relies on. Object.freeze is still there, so one missing function is enough to
  // fail.
  runtime.with_value("delete Object.isFrozen; ({})", [](JsLock& js, v8::Local<v8::Value> value) {
    EXPECT_EQ(error_text(freeze_object(js, value)), "the global Object has no freeze or isFrozen function");
  });
}

// Collects what the tag helpers write.
struct RecordingTags {
  std::map<std::string, std::string> tags;
  std::map<std::string, std::string> metadata;
  // Copies key and value, so the views need not outlive the call; a repeated key overwrites the
  // earlier value.
  void set_tag(std::string_view key, std::string_view value) { tags[std::string(key)] = value; }
  void set_metadata(std::string_view key, std::string_view value) { metadata[std::string(key)] = value; }
};

// Texts, booleans and numbers become tags or metadata in their text form; other kinds fail by name.
TEST(ModuleHelpers, CustomUserTagsAndMetadata) {
  Runtime runtime;
  RecordingTags recorded;
  runtime.with_value("({ name: 'x', ok: true, n: 1.5 })", [&](JsLock& js, v8::Local<v8::Value> value) {
    EXPECT_EQ(error_text(apply_custom_user_tags(js, recorded, value)), "ok");
  });
  EXPECT_EQ(recorded.tags, (std::map<std::string, std::string>{{"name", "x"}, {"ok", "true"}, {"n", "1.5"}}));

  // Properties are applied in order and the first bad one stops the walk, so "last" is never
  // reached.
  runtime.with_value("({ first: 'a', bad: {}, last: 'z' })", [&](JsLock& js, v8::Local<v8::Value> value) {
    EXPECT_EQ(error_text(apply_custom_user_tags(js, recorded, value)),
              "invalid value for metric tag 'bad': only String, Boolean and Number types are accepted as a metric tag "
              "values");
  });
  EXPECT_EQ(recorded.tags.count("last"), 0u);

  // A null value means no tags and is not an error.
  runtime.with_value("null", [&](JsLock& js, v8::Local<v8::Value> value) {
    EXPECT_EQ(error_text(apply_custom_user_tags(js, recorded, value)), "ok");
  });
  // Metadata takes one value under a given key instead of an object of them, and an array is
  // refused even when it holds a number.
  runtime.with_value("[1]", [&](JsLock& js, v8::Local<v8::Value> value) {
    EXPECT_EQ(error_text(apply_custom_user_metadata(js, recorded, "trace", value)),
              "invalid value for metric metadata 'trace': only String, Boolean and Number types are accepted as a "
              "metric metadata value");
  });
  runtime.with_value("42", [&](JsLock& js, v8::Local<v8::Value> value) {
    EXPECT_EQ(error_text(apply_custom_user_metadata(js, recorded, "trace", value)), "ok");
  });
  EXPECT_EQ(recorded.metadata["trace"], "42");
}

// The random source is seeded from 8 little-endian entropy bytes and drives the script's Math.random.
TEST(ModuleHelpers, RandSource) {
  // Byte 0 is 0x02 and byte 1 is 0x01, the rest zero. Read little-endian that is 2 + 1 * 256 =
  // 258, or 0x0102, the seed given to same_seed below; big-endian reading would give a different
  // sequence.
  auto entropy = [](std::span<std::uint8_t> buffer) -> base::Status {
    for (std::size_t index = 0; index < buffer.size(); ++index)
      buffer[index] = index == 0 ? 0x02 : index == 1 ? 0x01 : 0;
    return {};
  };
  auto source = new_rand_source(entropy);
  ASSERT_TRUE(source);
  RandSource same_seed(0x0102);
  // Equal seeds must stay in step over many draws, and each value must lie in [0, 1), the range
  // Math.random promises.
  for (int draw = 0; draw < 1000; ++draw) {
    double value = source->next_double();
    EXPECT_EQ(value, same_seed.next_double());
    EXPECT_GE(value, 0.0);
    EXPECT_LT(value, 1.0);
  }

  auto failing = new_rand_source([](std::span<std::uint8_t>) -> base::Status { return base::fail("no entropy"); });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), "could not read random bytes: no entropy");
  // Without an argument the helper uses its default entropy source.
  EXPECT_TRUE(new_rand_source());

  Runtime runtime;
  RandSource script_source(7);
  // A twin with the same seed predicts the script's numbers without drawing from the source that
  // the script uses.
  RandSource expected(7);
  runtime.with_value("undefined", [&](JsLock& js, v8::Local<v8::Value>) {
    EXPECT_EQ(error_text(install_math_random(js, script_source)), "ok");
  });
  // Drawn in separate statements because C++ doesn't fix the order in which the operands of + are
  // evaluated, and swapped draws would break the comparison.
  double first = expected.next_double();
  double second = expected.next_double();
  EXPECT_EQ(runtime.run("[Math.random(), Math.random()].join()"),
            runtime.with_value("undefined", [&](JsLock& js, v8::Local<v8::Value>) {
              return js.text(v8::Number::New(js.isolate, first)) + "," + js.text(v8::Number::New(js.isolate, second));
            }));
  // The replacement must stay non-enumerable, as the built-in Math.random is.
  EXPECT_EQ(runtime.run("Object.keys(Math).includes('random')"), "false");
}

// An interruption gives back the reason it carries, exit code included; other errors pass unchanged.
TEST(ModuleHelpers, UnwrapInterruptedErrorAndInitContextError) {
  base::Error reason = base::Error::interrupt("test aborted: by the script");
  base::Error unwrapped = unwrap_interrupted_error(interrupted_error(reason));
  EXPECT_EQ(unwrapped.message(), "test aborted: by the script");
  // Compared with the original reason, so the test doesn't depend on the code's actual value.
  EXPECT_EQ(unwrapped.exit_code(), reason.exit_code());

  // An error that is no interruption keeps its added context: "cause" wrapped in "context" still
  // reads "context: cause".
  base::Error plain = base::Error::wrap(base::Error("cause"), "context");
  EXPECT_EQ(unwrap_interrupted_error(plain).message(), "context: cause");

  base::Status init_stage = base::fail(InitContextError("making requests in the init context is not supported"));
  EXPECT_EQ(error_text(init_stage), "making requests in the init context is not supported");
}

}  // namespace
}  // namespace vexa::js

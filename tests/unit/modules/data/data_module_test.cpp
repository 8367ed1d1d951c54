/*
 * Checks shared arrays, both as scripts make them with SharedArray and as C++ code makes them from
 * a record reader. The script tests fill arrays during initialisation and read them in VUs, using
 * thrown errors and console lines as evidence. The last test needs no script run: it calls
 * new_shared_array_from with its own store and isolate, then looks at the result through a global
 * variable.
 */
#include "js/modules/data/data_module.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "unit/js/engine/test_isolate.h"
#include "unit/js/run/script_module_fixture.h"

namespace vexa::js {
namespace {

using testing::error_text;
using testing::ModuleScriptRunner;
using testing::run_iterations;
using testing::run_once;

// Throws with `what` unless `body` throws a TypeError "SharedArray is immutable".
constexpr const char* k_expect_immutable = R"(
function expectImmutable(what, body) {
  try { body(); } catch (e) {
    if (e instanceof TypeError && e.message === 'SharedArray is immutable') return;
    throw new Error(what + ' threw ' + e);
  }
  throw new Error(what + ' did not throw');
}
)";

// The array is filled once for the whole run: the first initialisation runs the function, every VU
// after it reads the same elements. Each read is a new deep-frozen value; the object reads as an
// array but refuses every write.
TEST(DataModule, SharedArrayIsFilledOnceAndReadOnlyInEveryVu) {
  // The first 'retried' construction fails and is swallowed, so the second one succeeds only if a
  // failed fill leaves the name free. An object whose toJSON returns undefined has no JSON form,
  // hence the null at index 2. '01' isn't a canonical index, and 4294967295 (2^32 - 1) is one
  // above the largest array index, so both read as undefined. The filling function logs a
  // different line if it is given a this, which the console check below would notice.
  ModuleScriptRunner runner(std::string(k_expect_immutable) + R"(
import { SharedArray } from 'vexa/data';
const users = new SharedArray('users', function () {
  console.log('filling users' + (this === undefined ? '' : ' with a this'));
  return [{ name: 'a', address: { city: 'x', lines: ['l1'] }, none: null }, { name: 'b' }, { toJSON() {} }];
});
try { new SharedArray('retried', () => { throw new Error('boom'); }); } catch (e) {}
const retried = new SharedArray('retried', () => [7]);

export default function () {
  const expect = (what, ok) => { if (!ok) throw new Error(what); };
  expect('length', users.length === 3 && retried.length === 1 && retried[0] === 7);
  const first = users[0];
  expect('element', first.name === 'a' && first.address.lines[0] === 'l1' && first.none === null);
  expect('deep frozen', Object.isFrozen(first) && Object.isFrozen(first.address) &&
      Object.isFrozen(first.address.lines));
  expect('fresh value per read', users[0] !== first && JSON.stringify(users[0]) === JSON.stringify(first));
  expect('element without JSON is null', users[2] === null);
  expect('outside the list', users[3] === undefined && users[-1] === undefined && users['01'] === undefined &&
      users[4294967295] === undefined);
  expect('in', 0 in users && 2 in users && !(3 in users) && 'length' in users);
  expect('isArray', Array.isArray(users));
  expect('spread', [...users].length === 3);
  const names = [];
  for (const user of users) if (user) names.push(user.name);
  expect('for of', names.join() === 'a,b');
  expect('methods', users.map((u) => u && u.name).join() === 'a,b,' && users.slice(1, 2)[0].name === 'b' &&
      users.findIndex((u) => u && u.name === 'b') === 1 && users.filter(Boolean).length === 2);
  expect('keys', JSON.stringify(Object.keys(users)) === '["0","1","2"]');
  expect('json', JSON.stringify(users) === JSON.stringify([first, { name: 'b' }, null]));
  expectImmutable('element write', () => { users[0] = 1; });
  expectImmutable('new element', () => { users[5] = 1; });
  expectImmutable('length write', () => { users.length = 0; });
  expectImmutable('push', () => users.push(1));
  expectImmutable('sort', () => users.sort());
  expectImmutable('delete', () => { delete users[0]; });
  expectImmutable('define', () => Object.defineProperty(users, '0', { value: 1 }));
  expectImmutable('freeze', () => Object.freeze(users));
  expect('unchanged', users.length === 3 && users[0].name === 'a');
}
)");
  // This stops the test, since VUs are of no use after a failed initialisation.
  ASSERT_FALSE(runner.init_error) << error_text(runner.init_error);
  // Both VUs exist before either runs, and each runs twice, so the array is read and its refused
  // writes are tried four times in all.
  auto first = runner.new_vu(1);
  auto second = runner.new_vu(2);
  for (auto* vu : {first.get(), second.get()}) {
    const auto errors = run_iterations(*vu, 2);
    for (const auto& error : errors) EXPECT_FALSE(error) << error_text(error);
  }
  // The whole console output is compared: a second fill in a VU would add another line.
  EXPECT_EQ(runner.console_lines(), std::vector<std::string>{"filling users"});
}

// Each refused construction throws its message, and a refused name is not stored.
TEST(DataModule, RefusedConstructionsThrowTheirMessage) {
  struct Case {
    std::string construction;
    std::string message;
  };
  // Each message is a fragment to be found in the error text. In the cycle case the array holds an
  // object that contains itself, which JSON can't write; in the async case the function is refused
  // for its kind, though it would yield an array.
  const std::vector<Case> cases{
      {"new SharedArray('plain', () => ({ a: 1 }))", "only arrays can be made into SharedArray"},
      {"new SharedArray('text', () => 'abc')", "only arrays can be made into SharedArray"},
      {"new SharedArray('', () => [])", "empty name provided to SharedArray's constructor"},
      {"new SharedArray('async', async () => [])",
       "SharedArray constructor does not support async functions as second argument"},
      {"new SharedArray('number', 5)", "a function is expected as the second argument of SharedArray's constructor"},
      {"new SharedArray()", "a function is expected as the second argument of SharedArray's constructor"},
      {"new SharedArray('throws', () => { throw new Error('boom'); })", "boom"},
      {"new SharedArray('cycle', () => { const a = {}; a.a = a; return [a]; })", "circular structure"},
  };
  for (const Case& test_case : cases) {
    // A new runner for each case keeps the cases apart. The construction stands at the top level,
    // so it runs during initialisation and its error is the init error.
    ModuleScriptRunner runner("import { SharedArray } from 'vexa/data';\n" + test_case.construction +
                              ";\nexport default function () {}\n");
    ASSERT_TRUE(runner.init_error) << test_case.construction;
    EXPECT_NE(error_text(runner.init_error).find(test_case.message), std::string::npos)
        << test_case.construction << " -> " << error_text(runner.init_error);
  }
}

// One array's function may make another (which is stored too), with no lock left waiting on itself.
TEST(DataModule, SharedArrayMadeInsideAnotherOnesFunction) {
  // The function for outer creates inner while outer is still being filled, so the store is
  // entered again in the middle of a construction. The later inner has a function that throws, and
  // it must therefore come from the stored [1,2] without a call. outer[0] reads as a plain [1,2]
  // because elements are kept as JSON.
  auto [runner, error] = run_once(R"(
import { SharedArray } from 'vexa/data';
const outer = new SharedArray('outer', () => [new SharedArray('inner', () => [1, 2]), 3]);
const inner = new SharedArray('inner', () => { throw new Error('inner filled twice'); });
export default function () {
  if (JSON.stringify(outer[0]) !== '[1,2]' || outer[1] !== 3 || inner.length !== 2) {
    throw new Error('read ' + JSON.stringify([...outer]) + ' and ' + JSON.stringify([...inner]));
  }
}
)");
  EXPECT_FALSE(error) << error_text(error);
}

// Outside the init stage the constructor refuses before calling anything.
TEST(DataModule, ConstructionOutsideInitThrows) {
  // The default function runs as an iteration, after initialisation has ended. Its callback logs
  // 'called', so an empty console shows that the refusal came first.
  auto [runner, error] = run_once(
      "import { SharedArray } from 'vexa/data';\n"
      "export default function () { new SharedArray('late', () => { console.log('called'); return []; }); }\n");
  EXPECT_NE(error_text(error).find("new SharedArray must be called in the init context"), std::string::npos)
      << error_text(error);
  EXPECT_TRUE(runner->console_lines().empty());
}

// Another module's records: written as JSON once per name, read like any shared array; a failing
// reader or a record that is not valid text stores nothing.
TEST(DataModule, SharedArrayFromRecords) {
  testing::TestIsolate isolate;
  modules::SharedArrayStore store;
  // The reader captures this counter by reference, so its position carries over between the
  // publish calls below. It counts records handed out: the call that finds the end returns before
  // the increment.
  int reads = 0;
  std::vector<base::OrderedJson> records{{{"user", "a"}, {"id", 1}}, {{"user", "b"}, {"id", 2}}};
  // One call gives one record, nullopt ends the list, and an error aborts it.
  modules::RecordReader reader = [&]() -> base::Result<std::optional<base::OrderedJson>> {
    if (reads >= static_cast<int>(records.size())) return std::nullopt;
    return records[static_cast<std::size_t>(reads++)];
  };
  // On success the new array becomes the global records, where isolate.run can read it, and the
  // result is an empty string. When the construction fails, it returns before Set, so the global
  // keeps the earlier array.
  auto publish = [&](std::string_view name, const modules::RecordReader& read) {
    return isolate.with([&](JsLock& js) -> std::string {
      auto made = modules::new_shared_array_from(js, store, name, read);
      if (!made) return "error: " + made.error().message();
      // FromMaybe(false) turns an exception during Set into a false result.
      const bool set = js.context->Global()->Set(js.context, js.string("records"), *made).FromMaybe(false);
      return set ? "" : "error: not set";
    });
  };
  ASSERT_EQ(publish("users", reader), "");
  EXPECT_EQ(isolate.run("records.length + ' ' + JSON.stringify(records[1]) + ' ' + Object.isFrozen(records[0])"),
            "2 {\"user\":\"b\",\"id\":2} true");
  ASSERT_EQ(publish("users", reader), "");
  EXPECT_EQ(reads, 2);

  const modules::RecordReader failing = []() -> base::Result<std::optional<base::OrderedJson>> {
    return base::fail("disk gone");
  };
  // The byte 0xff can't occur in UTF-8, so this record is read without error and fails only when
  // it is written as JSON.
  const modules::RecordReader not_text = []() -> base::Result<std::optional<base::OrderedJson>> {
    return base::OrderedJson{{"bad", std::string("\xff")}};
  };
  EXPECT_EQ(publish("failing", failing), "error: failed to read record; reason: disk gone");
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(publish("not_text", not_text).rfind("error: failed to marshal record; reason: ", 0), 0U);
  EXPECT_EQ(publish("", reader), "error: empty name provided to SharedArray's constructor");
  // The name of the failed read is free again. The reader has already given both its records, so
  // it ends at once and an empty list is stored: length goes from the 2 of the earlier global to
  // 0.
  EXPECT_EQ(publish("failing", reader), "");
  EXPECT_EQ(isolate.run("records.length"), "0");
}

}  // namespace
}  // namespace vexa::js

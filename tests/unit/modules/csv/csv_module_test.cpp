/*
 * Checks the CSV script module through scripts that read small in-memory files. run_script puts
 * shared helpers before each script, runs its initialisation and then one iteration per VU, and
 * returns the first error text or an empty string. Files are opened and parsers and shared arrays
 * made at the script's top level, since the Parser constructor refuses to run later; the default
 * function then reads them and throws on a mismatch.
 */
#include "js/modules/csv/csv_module.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "unit/js/run/script_module_fixture.h"

namespace vexa::js {
namespace {

using testing::error_text;
using testing::ModuleScriptRunner;
using testing::run_iterations;

const std::map<std::string, std::string> k_files{
    {"/t/users.csv", "name,age\nalice,30\nbob,40\n"},
    {"/t/lines.csv", "l0,a\nl1,b\nl2,c\nl3,d\nl4,e\n"},
    {"/t/semicolons.csv", "a;\"b;c\"\r\n\"d\"\"e\";f\r\n"},
    {"/t/short.csv", "name,age\nalice\n"},
    {"/t/broken.csv", "a,\"b\n"},
};

// thrown catches errors raised by the call itself, and rejection those that arrive through a
// promise; each returns a marker text when nothing failed, so a missing error shows up as a
// mismatch. all drains the parser, leaves out the value that comes with done, and returns JSON
// because lists can't be compared with ===.
constexpr const char* k_helpers = R"(
import { open } from 'vexa/experimental/fs';
import { parse, Parser } from 'vexa/experimental/csv';
const expect = (what, ok) => { if (!ok) throw new Error(what); };
const thrown = (call) => { try { call(); } catch (e) { return e.message; } return '(nothing)'; };
const rejection = async (promise) => {
  try { await promise; } catch (e) { return e.message; }
  return '(resolved)';
};
const all = async (parser) => {
  const records = [];
  for (let result = await parser.next(); !result.done; result = await parser.next()) records.push(result.value);
  return JSON.stringify(records);
};
)";

// Runs the script on the first initialisation and `vus` VUs of one iteration each; the first error.
std::string run_script(const std::string& script, int vus = 1) {
  ModuleScriptRunner runner(std::string(k_helpers) + script, k_files);
  // A failed initialisation, including a rejected top-level await, is reported here before a VU is
  // made.
  if (runner.init_error) return error_text(runner.init_error);
  // VU ids start at 1, and each VU finishes its iteration before the next is made.
  for (int id = 1; id <= vus; ++id) {
    auto vu = runner.new_vu(static_cast<std::uint64_t>(id));
    for (const auto& error : run_iterations(*vu, 1)) {
      if (error) return error_text(error);
    }
  }
  return {};
}

// parse fills one shared array per file and options, as lists of texts or as objects keyed by
// the header; every VU gets the same array.
TEST(CsvModule, ParseGivesASharedArrayOfRecords) {
  // users.csv is parsed three times with different options, so sharing by file name alone would
  // hand rows the objects meant for users. Lines count from 0 and both limits are included:
  // fromLine 1 with toLine 3 keeps l1, l2 and l3. Two VUs run the same checks. The literal is raw,
  // so JavaScript receives \\" and turns it into the \" that JSON writes for a quote.
  EXPECT_EQ(run_script(R"(
const users = await parse(await open('users.csv'), { asObjects: true });
const rows = await parse(await open('users.csv'));
const skipped = await parse(await open('users.csv'), { skipFirstLine: true });
const semicolons = await parse(await open('semicolons.csv'), { delimiter: ';' });
const middle = await parse(await open('lines.csv'), { fromLine: 1, toLine: 3 });

export default function () {
  expect('objects ' + JSON.stringify(users), JSON.stringify(users) ===
      '[{"name":"alice","age":"30"},{"name":"bob","age":"40"}]');
  expect('frozen', Object.isFrozen(users[0]) && Array.isArray(users));
  expect('rows', JSON.stringify(rows) === '[["name","age"],["alice","30"],["bob","40"]]');
  expect('skipped', JSON.stringify(skipped) === '[["alice","30"],["bob","40"]]');
  expect('delimiter ' + JSON.stringify(semicolons), JSON.stringify(semicolons) === '[["a","b;c"],["d\\"e","f"]]');
  expect('lines ' + JSON.stringify(middle), JSON.stringify(middle) === '[["l1","b"],["l2","c"],["l3","d"]]');
}
)",
                       2),
            "");
}

// The streaming parser gives one record per next() and then done with an empty list, honouring
// the line options.
TEST(CsvModule, ParserStreamsRecords) {
  // Each parser keeps its position, so all() can drain it only once, and the single VU runs a
  // single iteration. The extra next() on lines checks that a drained parser keeps answering done.
  // plain passes undefined explicitly, which must act like leaving the options out. Equal limits
  // select one line, for Parser and parse alike.
  EXPECT_EQ(run_script(R"(
const lines = new Parser(await open('lines.csv'), { fromLine: 2, toLine: 3 });
const objects = new Parser(await open('users.csv'), { asObjects: true });
const plain = new Parser(await open('users.csv'), undefined);
const skipped = new Parser(await open('lines.csv'), { skipFirstLine: true, toLine: 2 });
const single = new Parser(await open('lines.csv'), { fromLine: 2, toLine: 2 });
const singleParsed = await parse(await open('lines.csv'), { fromLine: 3, toLine: 3 });

export default async function () {
  expect('lines', await all(lines) === '[["l2","c"],["l3","d"]]');
  const done = await lines.next();
  expect('done', done.done === true && Array.isArray(done.value) && done.value.length === 0);
  expect('objects', await all(objects) === '[{"name":"alice","age":"30"},{"name":"bob","age":"40"}]');
  expect('plain', await all(plain) === '[["name","age"],["alice","30"],["bob","40"]]');
  // The skipped first line is line 0, so toLine 2 ends after the lines numbered 1 and 2.
  expect('skipped', await all(skipped) === '[["l1","b"],["l2","c"]]');
  expect('one-line range', await all(single) === '[["l2","c"]]' && JSON.stringify([...singleParsed]) === '[["l3","d"]]');
}
)"),
            "");
}

// Argument and option errors throw at once, with the reason inside the constructor's or parse's
// own message; read errors reject the promise.
TEST(CsvModule, ErrorsThrowOrReject) {
  // The literal is delimited with js because the script contains )" in "header length (2)", which
  // would end a plain raw string. Messages are collected during initialisation and compared in the
  // iteration; the loop follows the keys of expected, so a new case must be added to both objects.
  // short and broken are constructed without error and fail only at next(). For the same unclosed
  // quote, parse adds "failed to read record; reason: " while next() gives the bare reason.
  EXPECT_EQ(run_script(R"js(
const file = await open('users.csv');
const messages = {
  parseNotFile: thrown(() => parse({}, {})),
  parseNoFile: thrown(() => parse()),
  parseBadDelimiter: thrown(() => parse(file, { delimiter: ';;' })),
  parseEmptyDelimiter: thrown(() => parse(file, { delimiter: '' })),
  parseFromAboveTo: thrown(() => parse(file, { fromLine: 3, toLine: 2 })),
  parseHeaderAndSkip: thrown(() => parse(file, { asObjects: true, skipFirstLine: true })),
  parserNothing: thrown(() => new Parser()),
  parserNull: thrown(() => new Parser(null)),
  parserNumber: thrown(() => new Parser(5)),
  parserHeaderAndFrom: thrown(() => new Parser(file, { asObjects: true, fromLine: 1 })),
  parserNegativeFrom: thrown(() => new Parser(file, { fromLine: -1 })),
  parserNegativeTo: thrown(() => new Parser(file, { toLine: -2 })),
  parserPastEnd: thrown(() => new Parser(file, { fromLine: 9 })),
};
const short = new Parser(await open('short.csv'), { asObjects: true });
const broken = new Parser(await open('broken.csv'));
const brokenParse = await rejection(parse(await open('broken.csv')));

export default async function () {
  const expected = {
    parseNotFile: 'first argument expected to be a fs.File instance, got object instead',
    parseNoFile: 'first argument expected to be a fs.File instance, got undefined instead',
    parseBadDelimiter: 'failed to interpret the provided Parser options; reason: delimiter must be a single character',
    parseEmptyDelimiter: 'failed to interpret the provided Parser options; reason: delimiter must be a single character',
    parseFromAboveTo: 'failed to interpret the provided Parser options; reason: fromLine must be less than or equal to toLine',
    parseHeaderAndSkip: "failed to create a new parser; reason: the 'header' option cannot be enabled when 'skipFirstLine' is true",
    parserNothing: 'csv Parser constructor takes at least one non-nil source argument',
    parserNull: 'csv Parser constructor takes at least one non-nil source argument',
    parserNumber: 'first argument expected to be a fs.File instance, got number instead',
    parserHeaderAndFrom: "failed to create a new parser; reason: the 'header' option cannot be enabled when 'fromLine' is set to a value greater than 0",
    parserNegativeFrom: "failed to create a new parser; reason: the 'fromLine' option must be greater than or equal to 0; got -1",
    parserNegativeTo: "failed to create a new parser; reason: the 'toLine' option must be greater than or equal to 0; got -2",
    parserPastEnd: 'failed to create a new parser; reason: failed to skip lines until line 9; reason: EOF',
  };
  for (const key of Object.keys(expected)) expect(`${key}: ${messages[key]}`, messages[key] === expected[key]);
  const length = await rejection(short.next());
  expect(length, length === "record length (1) doesn't match header length (2)");
  const quote = await rejection(broken.next());
  expect(quote, quote === 'line 1: a quoted field is not closed');
  expect(brokenParse, brokenParse === 'failed to read record; reason: line 1: a quoted field is not closed');
  expect('constructor outside init', thrown(() => new Parser(file)) === 'csv Parser constructor must be called in the init context');
}
)js"),
            "");
}

}  // namespace
}  // namespace vexa::js

/*
 * Drives the `vexa/experimental/fs` module from scripts, so opening, reading, seeking and failing
 * are checked as a script sees them. Top-level code opens files during initialisation, and the
 * default function uses them in an iteration. A failed check throws inside the script and comes
 * back as error text. Later VUs run the top-level code again, against the paths and cached bytes
 * the first initialisation left behind. The last test therefore orders its steps strictly: first
 * initialisation, change on disk, new VUs, then a look at the module's cache from C++.
 */
#include "js/modules/fs/fs_module.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "unit/js/engine/test_isolate.h"
#include "unit/js/run/script_module_fixture.h"

namespace vexa::js {
namespace {

using testing::error_text;
using testing::ModuleScriptRunner;
using testing::run_iterations;

// The files every test here can open, next to /t/main.js.
const std::map<std::string, std::string> k_files{
    {"/t/ten.txt", "0123456789"},
    {"/t/empty.txt", ""},
    {"/t/data/inner.txt", "inner"},
};

// `expect` and `rejection` (the settled error of a promise, or "(resolved)") for the scripts below.
constexpr const char* k_helpers = R"(
const expect = (what, ok) => { if (!ok) throw new Error(what); };
const rejection = async (promise) => {
  try { await promise; } catch (e) { return e; }
  return '(resolved)';
};
)";

// Runs one iteration of the script on one VU; the first initialisation's error, or the iteration's.
std::string run_script(const std::string& script) {
  // The helpers come before the script's own import lines, which works because module imports are
  // hoisted. `runner` is declared before `vu`, so the VU is destroyed first.
  ModuleScriptRunner runner(std::string(k_helpers) + script, k_files);
  if (runner.init_error) return error_text(runner.init_error);
  auto vu = runner.new_vu(1);
  const auto errors = run_iterations(*vu, 1);
  // One iteration was asked for, so index 0 is its result. An empty string means success, which is
  // why callers compare with "".
  return errors.at(0) ? error_text(errors.at(0)) : std::string();
}

// Reading moves the position by what was read and ends with null; seek and stat resolve to the
// position and the file's facts; a relative name and a file URL name the same file.
TEST(FsModule, ReadSeekAndStatAFile) {
  // Ten bytes through a 4-byte buffer give 4, 4, 2, then null, with the position going 4, 8, 10.
  // SeekMode.End counts from the last byte, not from the size: 0 lands on 10 - 1 = 9 and -3 on 6,
  // then Current -2 gives 4. Start 10 is still allowed, and a read there returns null. `again`
  // reads 4 bytes although `file` is exhausted, so positions belong to the File and not to the
  // path. The window check reads "234" into indexes 2 to 4 and leaves the dashes around it.
  EXPECT_EQ(run_script(R"(
import { open, SeekMode } from 'vexa/experimental/fs';
const file = await open('ten.txt');
const again = await open('file:///t/./data/../ten.txt');
const empty = await open('/t/empty.txt');

export default async function () {
  expect('path', file.path === '/t/ten.txt' && again.path === '/t/ten.txt');
  expect('seek modes', SeekMode.Start === 0 && SeekMode.Current === 1 && SeekMode.End === 2);
  const buffer = new Uint8Array(4);
  const counts = [];
  const text = [];
  for (let i = 0; i < 4; i++) {
    const count = await file.read(buffer);
    counts.push(count);
    if (count !== null) text.push(String.fromCharCode(...buffer.subarray(0, count)));
  }
  expect('counts ' + JSON.stringify(counts), JSON.stringify(counts) === '[4,4,2,null]');
  expect('bytes ' + text.join('|'), text.join('|') === '0123|4567|89');
  expect('own position', await again.read(buffer) === 4);

  expect('end 0 is the last byte', await file.seek(0, SeekMode.End) === 9);
  expect('end -3', await file.seek(-3, SeekMode.End) === 6);
  expect('current', await file.seek(-2, SeekMode.Current) === 4);
  expect('start 10', await file.seek(10, SeekMode.Start) === 10);
  expect('read at the end', await file.read(buffer) === null);

  // A view over part of a buffer is filled inside its own window only.
  await file.seek(2, SeekMode.Start);
  const whole = new Uint8Array(8).fill(0x2d);
  expect('window count', await file.read(whole.subarray(2, 5)) === 3);
  expect('window ' + String.fromCharCode(...whole), String.fromCharCode(...whole) === '--234---');

  const info = await file.stat();
  expect('stat', info.name === 'ten.txt' && info.size === 10);
  expect('empty stat', (await empty.stat()).size === 0);
  expect('empty read', await empty.read(buffer) === null);
}
)"),
            "");
}

// Every refusal rejects the promise with its kind's name, message and number; the error's text is
// "Name: message".
TEST(FsModule, FailuresRejectWithFileErrors) {
  // The open() failures are collected at top level because in an iteration the Init check would
  // answer instead, as 'open after init' shows. The range errors follow from size 10 and position
  // 0: Start 11 passes the end, End -11 gives 9 - 11 = -2, and Current -1 gives -1. On the empty
  // file even End 0 gives -1. The sign is tested before the range, so the largest safe integer
  // with End reports a positive offset. The final seek by 0 returns 0, since a refused seek leaves
  // the position alone.
  EXPECT_EQ(run_script(R"(
import { open, SeekMode } from 'vexa/experimental/fs';
const failures = {
  missing: await rejection(open('missing.txt')),
  directory: await rejection(open('data')),
  nothing: await rejection(open(null)),
  undefinedPath: await rejection(open()),
  emptyPath: await rejection(open('')),
};
const file = await open('ten.txt');
const empty = await open('empty.txt');

const check = (what, error, name, kind, message) => {
  expect(`${what}: ${error} (${error.kind})`, error instanceof Error && error.name === name &&
      error.kind === kind && error.message === message && String(error) === `${name}: ${message}`);
};

export default async function () {
  check('missing', failures.missing, 'NotFoundError', 1, 'no such file or directory "/t/missing.txt"');
  check('directory', failures.directory, 'InvalidResourceError', 2,
      'cannot open "/t/data": opening a directory is not supported');
  check('null', failures.nothing, 'TypeError', 4, 'open() failed; reason: path cannot be null or undefined');
  check('undefined', failures.undefinedPath, 'TypeError', 4, 'open() failed; reason: path cannot be null or undefined');
  check('empty', failures.emptyPath, 'TypeError', 4, 'open() failed; reason: path cannot be empty');
  check('open after init', await rejection(open('ten.txt')), 'ForbiddenError', 3,
      'open() failed; reason: opening a file is allowed only in the Init context');

  const typeErrors = [
    [file.read(null), 'read() failed; reason: into argument cannot be null or undefined'],
    [file.read([1, 2]), 'read() failed; reason: into argument must be a Uint8Array'],
    [file.read(new Uint16Array(2)), 'read() failed; reason: into argument must be a Uint8Array'],
    [file.seek(null, 0), 'seek() failed; reason: the offset argument cannot be null or undefined'],
    [file.seek('1', 0), 'seek() failed; reason: the offset argument must be a number'],
    [file.seek(1.5, 0), 'seek() failed; reason: the offset argument must be a number'],
    [file.seek(0), 'seek() failed; reason: the whence argument cannot be null or undefined'],
    [file.seek(0, 'End'), 'seek() failed; reason: the whence argument must be a number'],
    [file.seek(0, 3), 'seek() failed; reason: the whence argument must be a SeekMode'],
    [file.seek(0, -1), 'seek() failed; reason: the whence argument must be a SeekMode'],
    [file.seek(-1, SeekMode.Start), 'offset cannot be negative when using SeekModeStart'],
    [file.seek(1, SeekMode.End), 'offset cannot be positive when using SeekModeEnd'],
    [file.seek(11, SeekMode.Start), 'seeking beyond end of file'],
    [file.seek(-11, SeekMode.End), 'seeking before start of file'],
    [file.seek(-1, SeekMode.Current), 'seeking before start of file'],
    [file.seek(Number.MAX_SAFE_INTEGER, SeekMode.End), 'offset cannot be positive when using SeekModeEnd'],
    [empty.seek(0, SeekMode.End), 'seeking before start of file'],
  ];
  for (const [promise, message] of typeErrors) check(message, await rejection(promise), 'TypeError', 4, message);
  expect('position kept after failed seeks', await file.seek(0, SeekMode.Current) === 0);
}
)"),
            "");
}

// A promise of the module never settles inside the call that made it.
TEST(FsModule, PromisesSettleAfterTheCall) {
  // `await read` has to come before the comparison, otherwise `order` could still lack the 'read'
  // entry. join() separates the entries with commas.
  EXPECT_EQ(run_script(R"(
import { open } from 'vexa/experimental/fs';
const file = await open('ten.txt');
export default async function () {
  const order = [];
  const read = file.read(new Uint8Array(2)).then(() => order.push('read'));
  order.push('after call');
  await read;
  expect(order.join(), order.join() === 'after call,read');
}
)"),
            "");
}

// A later VU can open only what the first initialisation opened: the run's file system refuses
// any other path.
TEST(FsModule, LaterVusOpenOnlyWhatTheFirstInitialisationOpened) {
  // `__VU` is 0 in the first initialisation, which opens ten.txt, and 1 in the later VU, which
  // tries empty.txt. That file exists in `k_files`, so the refusal comes from the path not having
  // been requested, not from a missing file. The promise rejects with a plain Error here, not with
  // one of the named kinds.
  ModuleScriptRunner runner(std::string(k_helpers) + R"(
import { open } from 'vexa/experimental/fs';
const name = __VU === 0 ? 'ten.txt' : 'empty.txt';
const failure = await rejection(open(name));
export default function () {
  expect(`${failure}`, String(failure) ===
      'Error: open() failed, unable to verify if "/t/empty.txt" exists; reason: path never requested before');
}
)",
                            k_files);
  ASSERT_FALSE(runner.init_error) << error_text(runner.init_error);
  auto vu = runner.new_vu(1);
  for (const auto& error : run_iterations(*vu, 1)) EXPECT_FALSE(error) << error_text(error);
}

// Every VU opening a path gets the bytes the first initialisation read: one cached copy for the
// run, which a change on disk afterwards does not reach.
TEST(FsModule, OneCopyOfAFileForTheRun) {
  // The 16-byte buffer is longer than the file, so a single read returns all ten bytes.
  ModuleScriptRunner runner(std::string(k_helpers) + R"(
import { open } from 'vexa/experimental/fs';
const file = await open('ten.txt');
export default async function () {
  const buffer = new Uint8Array(16);
  const count = await file.read(buffer);
  expect('content', String.fromCharCode(...buffer.subarray(0, count)) === '0123456789');
}
)",
                            k_files);
  ASSERT_FALSE(runner.init_error) << error_text(runner.init_error);
  // This must come after the first initialisation and before the new VUs. Their top-level code
  // opens the path again, and a fresh read from disk would give the 7 bytes "changed".
  ASSERT_TRUE(runner.files.settings.file_systems.at("file")->write_file("/t/ten.txt", "changed"));
  // The vector keeps the three VUs alive to the end of the test, because the share count below
  // relies on their File objects.
  std::vector<std::shared_ptr<scheduler::InitializedVu>> vus{runner.new_vu(1), runner.new_vu(2), runner.new_vu(3)};
  for (auto& vu : vus) {
    for (const auto& error : run_iterations(*vu, 1)) EXPECT_FALSE(error) << error_text(error);
  }

  testing::TestIsolate isolate;
  auto record =
      isolate.with([&](JsLock& js) { return runner.files.settings.resolver->resolve(js, "", "vexa/experimental/fs"); });
  ASSERT_TRUE(record) << record.error().message();
  // The cast gives null when the host is another type, hence the check before use. The pointer is
  // borrowed from `record`, which must outlive it.
  auto* module = dynamic_cast<modules::FsModule*>((*record)->host.get());
  ASSERT_NE(module, nullptr);
  // Four initialisations opened the file, the first one and one per VU, yet they share a single
  // entry.
  EXPECT_EQ(module->cache()->size(), 1U);
  // The loader returns different text on purpose: if the entry were absent, the comparison below
  // would see "reread".
  auto bytes = module->cache()->get_or_load("/t/ten.txt", [] {
    return base::Result<std::shared_ptr<const std::string>>(std::make_shared<std::string>("reread"));
  });
  ASSERT_TRUE(bytes);
  EXPECT_EQ(**bytes, "0123456789");
  // The cache's share and one per live File of the three VUs at least.
  EXPECT_GE(bytes->use_count(), 5);
}

}  // namespace
}  // namespace vexa::js

/*
 * Runs each JavaScript snippet twice, once through vexa's script runner and once in a Node.js
 * child process, and expects the same printed lines in the same order. No expected output is
 * stored: what the installed Node.js prints is the expectation, so the test needs a working node
 * command. Both runs wrap the snippet in the same logging helpers and the same async main
 * function, and differ only in how the stream classes are bound and who calls main. Either way the
 * result is a list of lines, with a failure added as a last "failed: " line, so a script that
 * breaks shows up as a difference in the comparison.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "unit/js/run/script_module_fixture.h"

namespace vexa::js {
namespace {

using testing::error_text;
using testing::run_once;

// Binds the class names that snippets use as bare identifiers. k_node_import_line has to bind the
// same names, so a snippet that needs one more class needs it added to both lines. The controller
// class is not among them; the snippet on brands reaches it through c.constructor instead.
constexpr const char* k_import_line =
    "import { ReadableStream, ReadableStreamDefaultReader, CountQueuingStrategy } from "
    "'vexa/experimental/streams';\n";
// Node.js has the same classes as globals.
constexpr const char* k_node_import_line =
    "const { ReadableStream, ReadableStreamDefaultReader, CountQueuingStrategy } = globalThis;\n";

// What every snippet may use to write its trace: errors show as their name only, since messages
// are each implementation's own.
constexpr const char* k_trace_helpers = R"js(
function show(value) {
  if (typeof value === 'string' || typeof value === 'number') return String(value);
  if (value instanceof Error) return '<' + value.name + '>';
  if (value === undefined) return 'undefined';
  return JSON.stringify(value);
}
const log = (...parts) => console.log(parts.map(show).join(' '));
// Logs what a call gives, or the kind of error it throws.
function attempt(label, body) {
  try {
    log(label, 'gave', body());
  } catch (error) {
    log(label, 'threw', error);
  }
}
// Logs how a promise settles, when it does.
function settle(label, promise) {
  promise.then((value) => log(label, 'fulfilled', value), (error) => log(label, 'rejected', error));
}
)js";

// One script for both runtimes. It may log only what has to be equal in both: values, order and
// kinds of error, but not error messages, elapsed times or anything else that can vary between
// runs. For example, five chunks of size 1 against a high-water mark of 3 log "after start -2" in
// either runtime, as 3 - 5 = -2.
struct TraceCase {
  // Does not reach either script; it labels a failed expectation, which is the only way to tell
  // the cases apart, since they all run inside one TEST.
  std::string name;
  // Placed inside an async function in module code, so it may use await and runs in strict mode.
  // Objects it logs go through JSON.stringify, which keeps property order and drops undefined: a
  // read at the end, { value: undefined, done: true }, shows as {"done":true}. A promise that may
  // stay pending should go to settle and not be awaited, because main would then never finish.
  std::string body;
};

// The snippets, each the body of an async function. Together they walk through start, pull and
// cancel ordering, back-pressure, errors, locking and the closed promise.
const std::vector<TraceCase> k_trace_cases{
    {"two chunks then the end", R"js(
  const stream = new ReadableStream({
    start(controller) { controller.enqueue('a'); controller.enqueue('b'); controller.close(); },
  });
  const reader = stream.getReader();
  settle('closed', reader.closed);
  for (let index = 0; index < 3; index += 1) log('read', await reader.read());
  log('locked', stream.locked);
)js"},
    {"start, pull and queued reads with a high-water mark of 2", R"js(
  let pulls = 0;
  const stream = new ReadableStream({
    start(controller) { log('start', controller.desiredSize, this.tag, arguments.length); },
    pull(controller) {
      pulls += 1;
      log('pull', pulls, controller.desiredSize, this.tag, arguments.length);
      controller.enqueue(pulls);
      if (pulls === 4) controller.close();
    },
    tag: 'source',
  }, { highWaterMark: 2 });
  log('constructed');
  const reader = stream.getReader();
  settle('closed', reader.closed);
  for (let index = 0; index < 6; index += 1) settle('read ' + index, reader.read());
  log('reads asked');
)js"},
    {"a promise from start and pull delays the next pull", R"js(
  let tick = 0;
  const ticker = () => { if (tick < 8) { log('tick', tick++); Promise.resolve().then(ticker); } };
  Promise.resolve().then(ticker);
  new ReadableStream({
    start() { log('start'); return Promise.resolve(); },
    pull(controller) { log('pull'); controller.enqueue(1); return Promise.resolve(); },
  }, { highWaterMark: 2 });
)js"},
    {"back-pressure with a count strategy", R"js(
  const strategy = new CountQueuingStrategy({ highWaterMark: 3 });
  log('strategy', strategy.highWaterMark, strategy.size(), strategy.size.name, strategy.size.length,
      strategy.size === new CountQueuingStrategy({ highWaterMark: 1 }).size);
  let controller;
  const stream = new ReadableStream({
    start(c) {
      controller = c;
      for (let chunk = 1; chunk <= 5; chunk += 1) c.enqueue(chunk);
      log('after start', c.desiredSize);
    },
    pull(c) { log('pull', c.desiredSize); },
  }, strategy);
  const reader = stream.getReader();
  for (let index = 0; index < 4; index += 1) log('read', await reader.read(), controller.desiredSize);
  const fractional = new ReadableStream({ start(c) { controller = c; } }, { highWaterMark: 1.5 });
  log('fractional', controller.desiredSize);
  new ReadableStream({ start(c) { log('infinite', c.desiredSize); } }, { highWaterMark: Infinity });
  new ReadableStream({ start(c) { log('text high-water mark', c.desiredSize); } }, { highWaterMark: '4' });
)js"},
    {"chunk sizes from the strategy", R"js(
  let controller;
  const stream = new ReadableStream({
    start(c) { controller = c; },
    pull(c) { log('pull', c.desiredSize); },
  }, { highWaterMark: 10, size: (chunk) => chunk.length });
  await null;
  controller.enqueue('abcd');
  log('after 4', controller.desiredSize);
  controller.enqueue('abcdefgh');
  log('after 12', controller.desiredSize);
  const reader = stream.getReader();
  log('read', await reader.read(), controller.desiredSize);
  log('read', await reader.read(), controller.desiredSize);
  let sized;
  new ReadableStream({ start(c) { sized = c; } }, { size: () => '3' });
  sized.enqueue('x');
  log('size as text', sized.desiredSize);
  let direct;
  const waited = new ReadableStream({ start(c) { direct = c; } }, { size() { log('size called'); return 1; } });
  const waitedReader = waited.getReader();
  settle('waiting read', waitedReader.read());
  direct.enqueue('handed over');
  direct.enqueue('queued');
  log('queued', direct.desiredSize);
)js"},
    {"errors of the source", R"js(
  attempt('start throws', () => new ReadableStream({ start() { throw new RangeError('x'); } }));
  const rejectedStart = new ReadableStream({ start() { return Promise.reject(new RangeError('x')); } });
  const first = rejectedStart.getReader();
  settle('rejected start read', first.read());
  settle('rejected start closed', first.closed);
  const pullThrows = new ReadableStream({ pull() { throw new SyntaxError('x'); } });
  const second = pullThrows.getReader();
  settle('pull throws read', second.read());
  settle('pull throws closed', second.closed);
  let controller;
  const errored = new ReadableStream({ start(c) { controller = c; c.enqueue('dropped'); } });
  controller.error(new URIError('x'));
  log('desiredSize after error', controller.desiredSize);
  attempt('enqueue after error', () => controller.enqueue(1));
  attempt('close after error', () => controller.close());
  attempt('error again', () => controller.error(new EvalError('again')));
  const third = errored.getReader();
  settle('errored read', third.read());
  settle('errored closed', third.closed);
  settle('errored cancel', third.cancel());
)js"},
    {"errors of the size function", R"js(
  let controller;
  const throwing = new ReadableStream({ start(c) { controller = c; } }, { size() { throw new URIError('x'); } });
  attempt('throwing size', () => controller.enqueue(1));
  log('desiredSize', controller.desiredSize);
  settle('throwing size closed', throwing.getReader().closed);
  for (const size of [NaN, -1, Infinity]) {
    let sized;
    const stream = new ReadableStream({ start(c) { sized = c; } }, { size: () => size });
    attempt('size ' + size, () => sized.enqueue(1));
    settle('size ' + size + ' read', stream.getReader().read());
  }
)js"},
    {"cancel", R"js(
  const stream = new ReadableStream({
    start(c) { c.enqueue('x'); },
    cancel(reason) {
      log('cancel called', reason, this.tag);
      return new Promise((resolve) => setTimeout(() => { log('cancel done'); resolve('ignored'); }, 5));
    },
    tag: 'source',
  });
  const reader = stream.getReader();
  settle('cancel locked', stream.cancel('nope'));
  settle('closed', reader.closed);
  settle('reader cancel', reader.cancel('why'));
  settle('read after cancel', reader.read());
  log('asked');
  const closed = new ReadableStream({ start(c) { c.close(); } });
  settle('cancel closed', closed.cancel());
  const errored = new ReadableStream({ start(c) { c.error(new RangeError('x')); } });
  settle('cancel errored', errored.cancel());
  const throwing = new ReadableStream({ cancel() { throw new URIError('x'); } });
  settle('cancel throws', throwing.cancel());
  const rejecting = new ReadableStream({ cancel() { return Promise.reject(new EvalError('x')); } });
  settle('cancel rejects', rejecting.cancel());
  const idle = new ReadableStream();
  const idleReader = idle.getReader();
  settle('pending read', idleReader.read());
  settle('idle cancel', idleReader.cancel());
)js"},
    {"releaseLock", R"js(
  const stream = new ReadableStream({ pull() { log('pull'); } }, { highWaterMark: 0 });
  const first = stream.getReader();
  const firstClosed = first.closed;
  settle('pending read', first.read());
  settle('first closed', firstClosed);
  first.releaseLock();
  log('after release', stream.locked, first.closed === firstClosed);
  first.releaseLock();
  settle('read after release', first.read());
  settle('cancel after release', first.cancel());
  const second = new ReadableStreamDefaultReader(stream);
  log('locked again', stream.locked);
  settle('second closed', second.closed);
  const done = new ReadableStream({ start(c) { c.close(); } });
  const third = done.getReader();
  const before = third.closed;
  settle('closed before', before);
  third.releaseLock();
  log('replaced', third.closed !== before);
  settle('closed after', third.closed);
)js"},
    {"closed after the queue drains", R"js(
  let controller;
  const stream = new ReadableStream({
    start(c) { controller = c; c.enqueue(1); c.enqueue(2); c.close(); log('desiredSize after close', c.desiredSize); },
    pull() { log('pull'); },
  });
  attempt('enqueue after close', () => controller.enqueue(3));
  attempt('close twice', () => controller.close());
  const reader = stream.getReader();
  settle('closed', reader.closed);
  settle('read 1', reader.read());
  settle('read 2', reader.read());
  settle('read 3', reader.read());
  log('desiredSize', controller.desiredSize);
  await reader.closed;
  log('desiredSize at the end', controller.desiredSize);
)js"},
    {"slow pulls from timers", R"js(
  let pulls = 0;
  const stream = new ReadableStream({
    pull(controller) {
      pulls += 1;
      const pull = pulls;
      log('pull starts', pull, controller.desiredSize);
      return new Promise((resolve) => setTimeout(() => {
        log('pull ends', pull);
        controller.enqueue(pull);
        if (pull === 3) controller.close();
        resolve();
      }, 1));
    },
  }, { highWaterMark: 0 });
  const reader = stream.getReader();
  for (let index = 0; index < 4; index += 1) settle('read ' + index, reader.read());
  await reader.closed;
  log('closed');
)js"},
    {"readers, locking and brands", R"js(
  const stream = new ReadableStream();
  log('locked', stream.locked);
  const reader = new ReadableStreamDefaultReader(stream);
  log('locked', stream.locked);
  attempt('getReader on a locked stream', () => stream.getReader());
  attempt('reader on a locked stream', () => new ReadableStreamDefaultReader(stream));
  reader.releaseLock();
  stream.getReader({}).releaseLock();
  stream.getReader({ mode: undefined }).releaseLock();
  stream.getReader(null).releaseLock();
  attempt('getReader with options 5', () => stream.getReader(5));
  log(Object.prototype.toString.call(stream), Object.prototype.toString.call(reader),
      String(new CountQueuingStrategy({ highWaterMark: 1 })));
  new ReadableStream({
    start(c) {
      log(Object.prototype.toString.call(c));
      attempt('new controller', () => new c.constructor());
      attempt('controller method on another object', () => c.enqueue.call({}, 1));
    },
  });
  attempt('getReader on another object', () => ReadableStream.prototype.getReader.call({}));
  settle('cancel on another object', ReadableStream.prototype.cancel.call({}));
  settle('read on another object', ReadableStreamDefaultReader.prototype.read.call({}));
  attempt('locked of another object',
          () => Object.getOwnPropertyDescriptor(ReadableStream.prototype, 'locked').get.call({}));
  attempt('source null', () => new ReadableStream(null));
  attempt('source 5', () => new ReadableStream(5));
  attempt('strategy 5', () => new ReadableStream({}, 5));
  attempt('without new', () => ReadableStream());
  log('lengths', ReadableStream.length, ReadableStreamDefaultReader.length, CountQueuingStrategy.length);
  const keys = (object) => { const names = []; for (const name in object) names.push(name); return names.join(); };
  log('reader keys', keys(reader), 'strategy keys', keys(new CountQueuingStrategy({ highWaterMark: 1 })));
  new ReadableStream({ start(c) { log('controller keys', keys(c)); } });
)js"},
    {"rejections the stream reports elsewhere are handled", R"js(
  const stream = new ReadableStream({ start(c) { c.error(new RangeError('nobody reads')); } });
  const reader = stream.getReader();
  const released = new ReadableStream().getReader();
  released.releaseLock();
  const pulled = new ReadableStream({ pull() { return Promise.reject(new URIError('x')); } });
  pulled.getReader();
  log('done');
)js"},
};

// The lines a script prints when run as vexa's default function, or fails with.
std::vector<std::string> vexa_trace(const std::string& body) {
  // The first operand has to be a std::string, since two C string pointers cannot be joined with
  // +. The script only exports main and does not call it: running the default export is the
  // runner's part, whereas the Node.js script has to call main itself.
  auto [runner, error] = run_once(std::string(k_import_line) + k_trace_helpers +
                                  "export default async function main() {\n" + body + "}\n");
  // Read whether or not the run failed, so the lines printed before an error stay in the trace and
  // show how far the snippet came.
  std::vector<std::string> lines = runner->console_lines();
  // Goes last, as in node_trace. The text after "failed: " comes from error_text here but from
  // stderr there, so a snippet that expects an error should catch it with attempt or settle and
  // not count on the two texts being equal.
  if (error) lines.push_back("failed: " + error_text(error));
  return lines;
}

// The same under Node.js, from a temporary module file.
std::vector<std::string> node_trace(const std::string& body, const std::filesystem::path& file) {
  {
    // Opening the file truncates it, so the snippet of the previous case is gone. The enclosing
    // block matters: the stream is flushed and closed at its end, before node starts to read the
    // file.
    std::ofstream out(file);
    // The top-level await needs the file to be an ES module, which the caller's .mjs extension
    // ensures. It also turns a rejection of main into an uncaught error, and so into a non-zero
    // exit status. Output that comes after main returns still counts, such as the "cancel done"
    // line from the 5 ms timer in the cancel snippet, because Node.js stays alive while timers are
    // pending.
    out << k_node_import_line << k_trace_helpers << "export default async function main() {\n"
        << body << "}\nawait main();\n";
  }
  // The limit holds for each snippet on its own. Their timers wait 1 or 5 ms, so 60 seconds only
  // matters for a script that hangs.
  auto result =
      base::run_child_process({"node", file.string()}, "", {.timeout = base::Duration(std::chrono::seconds(60))});
  std::vector<std::string> lines;
  // Must come before any use of the result's fields. The message is returned as the only line of
  // the trace, so it passes the check for an empty trace but then appears in the failed
  // comparison: without node the test fails and is not skipped.
  if (!result) return {"failed to run node: " + result.error().message()};
  std::istringstream output(result->stdout_text);
  // Drops each newline and adds no empty entry for the last one: "a\nb\n" gives "a" and "b". A
  // logged string that itself holds a newline would become two entries here, so snippets should
  // log single-line values.
  for (std::string line; std::getline(output, line);) lines.push_back(line);
  // Stderr is used only on failure, so a warning from a run that succeeds does not disturb the
  // trace. By default an unhandled rejection also ends Node.js with a non-zero status, which is
  // what the last snippet relies on: it leaves rejected closed promises without handlers and still
  // expects a plain "done".
  if (result->exit_status != 0) lines.push_back("failed: " + result->stderr_text);
  return lines;
}

// Each snippet writes the same trace in vexa as in Node.js: the same calls of the source, in the
// same order relative to promise reactions and timers, the same values, and the same kinds of error.
TEST(ReadableStreamNodeTrace, SnippetsTraceAsInNode) {
  // The process id keeps test processes that run at the same time from overwriting each other's
  // snippet file.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vexa-streams-trace-" + std::to_string(::getpid()));
  // Needed before the first node_trace, since an ofstream does not create folders. A folder that
  // already exists is no error.
  std::filesystem::create_directories(folder);
  for (const TraceCase& trace_case : k_trace_cases) {
    // One file name serves all cases because they run strictly in turn: the child's result is in
    // hand before the next snippet is written.
    const std::vector<std::string> expected = node_trace(trace_case.body, folder / "snippet.mjs");
    // Two empty traces would compare equal, so a snippet that printed nothing in either runtime
    // would pass without testing anything.
    EXPECT_FALSE(expected.empty()) << trace_case.name;
    // Compares whole lists, so order counts as much as content. In the snippet with the ticker,
    // each "tick" line marks a turn of the microtask queue, and a pull that comes one turn early
    // or late changes its place among them and fails the case.
    EXPECT_EQ(vexa_trace(trace_case.body), expected) << trace_case.name;
  }
  // Reached even when cases fail, because EXPECT macros record the failure and go on. An ASSERT in
  // the loop would return from the test, skipping both the remaining cases and this removal.
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vexa::js

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "js/engine/binding.h"
#include "js/engine/module_registry.h"
#include "js/modules/streams/host_byte_stream.h"
#include "unit/js/run/script_module_fixture.h"

namespace vexa::js {
namespace {

using testing::error_text;
using testing::run_once;

constexpr const char* k_import_line =
    "import { ReadableStream, ReadableStreamDefaultReader, CountQueuingStrategy } from "
    "'vexa/experimental/streams';\n";

struct RefusedCall {
  std::string call;
  // The error's kind as "Class name": the engine's own TypeError or RangeError, or an Error whose
  // name says what it is.
  std::string kind;
  std::string message;
};

// Every refusal with its kind and message; a call that gives a promise must reject with them.
TEST(StreamsModule, RefusalsGiveTheirKindAndMessage) {
  const std::vector<RefusedCall> cases{
      {"new ReadableStream({ type: 'bytes' })", "Error NotSupportedError", "'bytes' stream is not supported yet"},
      {"new ReadableStream({ type: 'other' })", "TypeError TypeError", "type must not be set for non-byte streams"},
      {"new ReadableStream(5)", "TypeError TypeError", "underlyingSource must be an object"},
      {"new ReadableStream(null)", "TypeError TypeError", "underlyingSource must be an object"},
      {"new ReadableStream({ start: 1 })", "TypeError TypeError", "underlyingSource.[[start]] must be a function"},
      {"new ReadableStream({ pull: {} })", "TypeError TypeError", "underlyingSource.[[pull]] must be a function"},
      {"new ReadableStream({ cancel: 'x' })", "TypeError TypeError", "underlyingSource.[[cancel]] must be a function"},
      {"new ReadableStream({}, { highWaterMark: -1 })", "RangeError RangeError",
       "highWaterMark must be a non-negative number"},
      {"new ReadableStream({}, { highWaterMark: NaN })", "RangeError RangeError",
       "highWaterMark must be a non-negative number"},
      {"new ReadableStream({}, new CountQueuingStrategy({ highWaterMark: -1 }))", "RangeError RangeError",
       "highWaterMark must be a non-negative number"},
      {"new ReadableStream({}, { size: 1 })", "TypeError TypeError", "size must be a function"},
      {"new ReadableStream({ start(c) { c.enqueue(1); } }, { size: () => NaN })", "RangeError RangeError",
       "size must be a finite, non-NaN number"},
      {"new ReadableStream({ start(c) { c.enqueue(1); } }, { size: () => -1 })", "RangeError RangeError",
       "size must be a finite, non-NaN number"},
      {"new ReadableStream({ start(c) { c.enqueue(1); } }, { size: () => Infinity })", "RangeError RangeError",
       "size must be a finite, non-NaN number"},
      {"new ReadableStream({ start(c) { c.close(); c.close(); } })", "TypeError TypeError", "cannot close or enqueue"},
      {"new ReadableStream({ start(c) { c.close(); c.enqueue(1); } })", "TypeError TypeError",
       "cannot close or enqueue"},
      {"new ReadableStream({ start(c) { c.error(); c.enqueue(1); } })", "TypeError TypeError",
       "cannot close or enqueue"},
      {"new ReadableStream().getReader({ mode: 'byob' })", "Error NotSupportedError",
       "'byob' mode is not supported yet"},
      {"new ReadableStream().getReader({ mode: 'default' })", "TypeError TypeError", "options.mode is not 'byob'"},
      {"new ReadableStream().tee()", "Error NotSupportedError", "'tee()' is not supported yet"},
      {"(() => { const s = new ReadableStream(); s.getReader(); return s.getReader(); })()", "TypeError TypeError",
       "stream is locked"},
      {"(() => { const s = new ReadableStream(); s.getReader(); return new ReadableStreamDefaultReader(s); })()",
       "TypeError TypeError", "stream is locked"},
      {"(() => { const s = new ReadableStream(); s.getReader(); return s.cancel(); })()", "TypeError TypeError",
       "cannot cancel a locked stream"},
      {"new ReadableStreamDefaultReader()", "TypeError TypeError",
       "ReadableStreamDefaultReader takes a single argument"},
      {"new ReadableStreamDefaultReader(new ReadableStream(), 1)", "TypeError TypeError",
       "ReadableStreamDefaultReader takes a single argument"},
      {"new ReadableStreamDefaultReader({})", "TypeError TypeError",
       "ReadableStreamDefaultReader argument must be a ReadableStream"},
      {"new CountQueuingStrategy()", "TypeError TypeError", "CountQueuingStrategy takes a single argument"},
      {"new CountQueuingStrategy({ highWaterMark: 1 }, 2)", "TypeError TypeError",
       "CountQueuingStrategy takes a single argument"},
      {"new CountQueuingStrategy(5)", "TypeError TypeError", "CountQueuingStrategy argument must be an object"},
      {"new CountQueuingStrategy({})", "TypeError TypeError",
       "CountQueuingStrategy argument must have 'highWaterMark' property"},
  };
  std::string script = std::string(k_import_line) + R"js(
async function outcome(call) {
  try {
    await call();
    return 'no error';
  } catch (error) {
    const header = `${error.name}: ${error.message}`;
    const stack = String(error.stack);
    return `${error.constructor.name} ${stack.startsWith(header + '\n') ? header : 'stack ' + stack}`;
  }
}
export default async function () {
)js";
  std::vector<std::string> expected;
  for (const RefusedCall& refused : cases) {
    script += "  console.log(await outcome(() => " + refused.call + "));\n";
    expected.push_back(refused.kind + ": " + refused.message);
  }
  script += "}\n";
  auto [runner, error] = run_once(script);
  ASSERT_FALSE(error) << error_text(error);
  const std::vector<std::string> lines = runner->console_lines();
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t index = 0; index < cases.size(); ++index)
    EXPECT_EQ(lines[index], expected[index]) << cases[index].call;
}

// Every import in a runtime gives the same classes, and the library's names stay out of the global
// object.
TEST(StreamsModule, ImportsShareClassesAndLeaveTheGlobalsAlone) {
  auto [runner, error] = run_once(std::string(k_import_line) + R"js(
import * as again from 'vexa/experimental/streams';
export default function () {
  if (again.ReadableStream !== ReadableStream) throw new Error('two ReadableStream classes');
  const names = Object.keys(again).filter((name) => name !== 'default');
  if (names.sort().join() !== 'CountQueuingStrategy,ReadableStream,ReadableStreamDefaultReader') {
    throw new Error('exports: ' + Object.keys(again));
  }
  const internal = ['ReadableStream', 'ReadableStreamDefaultController', 'CountQueuingStrategy', 'fromHostSource',
                    'QueueWithSizes', 'FifoList', 'streamSlots', 'internal'];
  const leaked = internal.filter((name) => name in globalThis);
  if (leaked.length > 0) throw new Error('globals: ' + leaked);
}
)js");
  EXPECT_FALSE(error) << error_text(error);
}

// A test-only module over the host adapter: hostStream(data, mode) gives a stream over the bytes of
// a text (UTF-8) or a byte array. In the mode "blob" the reader reports its end on the read after the last byte, as a
// blob's reader does; in "end-with-data" together with the last bytes; in "fail" it fails once 1024 bytes were read.
base::Result<v8::Local<v8::Object>> host_stream(JsLock& js, std::vector<std::uint8_t> bytes, std::string mode) {
  auto data = std::make_shared<const std::string>(bytes.begin(), bytes.end());
  auto position = std::make_shared<std::size_t>(0);
  modules::HostByteReader reader = [data, position, mode](std::size_t max_bytes) -> base::Result<modules::HostRead> {
    if (mode == "fail" && *position >= 1024) return base::fail("disk gone");
    const std::size_t count = std::min(max_bytes, data->size() - *position);
    modules::HostRead read{data->substr(*position, count), false};
    *position += count;
    read.at_end = mode == "end-with-data" ? *position == data->size() : count == 0;
    return read;
  };
  return modules::new_readable_stream_from_reader(js, std::move(reader));
}

class HostStreamTestModule final : public Module {
 public:
  class Exported final : public Instance {
   public:
    Exports exports(JsLock& js) override {
      ExportsBuilder builder(js);
      builder.function<&host_stream>("hostStream");
      return builder.build(js);
    }
  };
  std::unique_ptr<Instance> new_module_instance(JsLock&, VU&) override { return std::make_unique<Exported>(); }
};

std::string run_with_host_streams(const std::string& body) {
  static const bool registered = [] {
    register_module("vexa/x/streams-host-test", std::make_shared<HostStreamTestModule>());
    return true;
  }();
  (void)registered;
  auto [runner, error] = run_once(std::string(k_import_line) + R"js(
import { hostStream } from 'vexa/x/streams-host-test';
// The chunks of a stream until its end, and how it ended.
async function readAll(stream) {
  const reader = stream.getReader();
  const chunks = [];
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return { chunks, end: 'done' };
      chunks.push(value);
    }
  } catch (error) {
    return { chunks, end: `${error.name}: ${error.message}` };
  }
}
const expect = (what, got, want) => {
  if (JSON.stringify(got) !== JSON.stringify(want)) throw new Error(`${what}: ${JSON.stringify(got)}`);
};
export default async function () {
)js" + body + "}\n");
  return error ? error_text(error) : std::string();
}

// A 2500-byte blob gives chunks of 1024, 1024 and 452 bytes, then the empty chunk read with the
// end; a reader that ends with its last bytes gives them as the last chunk; the stream is one of
// the module's ReadableStreams.
TEST(HostByteStream, ChunksOfUpTo1024BytesThenTheEnd) {
  EXPECT_EQ(run_with_host_streams(R"js(
  const blob = await readAll(hostStream('x'.repeat(2500), 'blob'));
  expect('blob chunks', blob.chunks.map((chunk) => chunk.length), [1024, 1024, 452, 0]);
  expect('blob end', blob.end, 'done');
  const eager = await readAll(hostStream('y'.repeat(1030), 'end-with-data'));
  expect('ending with data', eager.chunks.map((chunk) => chunk.length).concat(eager.end), [1024, 6, 'done']);
  const empty = await readAll(hostStream('', 'blob'));
  expect('empty', [empty.chunks.length, empty.chunks[0] instanceof Uint8Array, empty.chunks[0].length, empty.end],
         [1, true, 0, 'done']);
  const stream = hostStream('abc', 'blob');
  expect('class', stream instanceof ReadableStream, true);
  expect('bytes', (await readAll(stream)).chunks.map((chunk) => [...chunk]), [[97, 98, 99], []]);
)js"),
            "");
}

// The reader is asked only as the stream's queue wants more, and a read error errors the stream:
// the chunks read before it still arrive, then reads and the closed promise reject with it.
TEST(HostByteStream, ReadErrorErrorsTheStream) {
  EXPECT_EQ(run_with_host_streams(R"js(
  const failed = await readAll(hostStream('z'.repeat(3000), 'fail'));
  expect('chunks before the error', failed.chunks.map((chunk) => chunk.length), [1024]);
  expect('error', failed.end, 'Error: disk gone');
  const reader = hostStream('z'.repeat(3000), 'fail').getReader();
  await reader.read();
  let closed = 'pending';
  await reader.closed.catch((error) => { closed = error.message; });
  expect('closed', closed, 'disk gone');
)js"),
            "");
}

// Chunks are the bytes as they came: binary data, and characters cut by the 1024-byte limit, join
// back to exactly what the reader gave.
TEST(HostByteStream, BytesPassThroughUnchanged) {
  EXPECT_EQ(run_with_host_streams(R"js(
  const join = (chunks) => chunks.flatMap((chunk) => [...chunk]);
  const binary = Uint8Array.from({ length: 3000 }, (_, index) => (index * 7 + 255) % 256);
  const read = await readAll(hostStream(binary, 'blob'));
  expect('binary sizes', read.chunks.map((chunk) => chunk.length), [1024, 1024, 952, 0]);
  expect('binary bytes', join(read.chunks), [...binary]);
  const text = 'a'.repeat(1022) + '€' + 'b';
  const cut = await readAll(hostStream(text, 'blob'));
  expect('cut character', join(cut.chunks).slice(1020, 1026), [97, 97, 0xe2, 0x82, 0xac, 98]);
  expect('cut sizes', cut.chunks.map((chunk) => chunk.length), [1024, 2, 0]);
)js"),
            "");
}

}  // namespace
}  // namespace vexa::js

// "vexa/websockets" against a real WebSocket server (python3-websockets) on 127.0.0.1: events,
// messages, pings, closing from both sides, failures, Blob, options and the ws_* samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/websocket_test_server.h"
#include "unit/js/run/script_module_fixture.h"

namespace vexa::js {
namespace {

using test_support::WebSocketTestServer;
using testing::error_text;
using testing::SeenSample;

// Drives scripts that import vexa/websockets and checks what a script can see (console lines,
// thrown messages) along with the samples and warnings left behind. run_script puts the server's
// address into the script, runs one iteration and copies the outcome into a ScriptRun, which the
// tests compare with exact expected lines and sample counts. The fixture starts a new server for
// each test that goes through it. The run-cancelling test and the init test build a
// ModuleScriptRunner themselves, because they need a context to cancel or the init error. The Blob
// test needs no server at all.
struct ScriptRun {
  std::optional<base::Error> error;
  std::vector<std::string> lines;
  std::vector<SeenSample> samples;
  std::vector<std::string> warnings;

  // Samples are matched on the exact metric name. The tests use the number as "how many frames or
  // sessions were recorded", so it counts samples and does not add up their values.
  int count(std::string_view metric) const {
    return static_cast<int>(std::count_if(samples.begin(), samples.end(),
                                          [&](const SeenSample& sample) { return sample.metric == metric; }));
  }
  // Returns the earliest matching sample, or null when there is none. The pointer leads into
  // samples, so it is valid as long as this ScriptRun lives and the vector is not changed.
  const SeenSample* first(std::string_view metric) const {
    for (const auto& sample : samples)
      if (sample.metric == metric) return &sample;
    return nullptr;
  }
  // Used as the failure message of the line comparisons, so that a mismatch shows the whole
  // console output in order.
  std::string all_lines() const {
    std::string joined;
    for (const auto& line : lines) joined += line + "\n";
    return joined;
  }
};

// Runs one iteration of the script with every "URL" in it replaced by the server's base URL.
ScriptRun run_script(std::string script, const std::string& base_url) {
  // The search resumes after the inserted text, so a base URL that itself contained "URL" could
  // not make the loop run forever. The replacement is purely textual: those three capitals must
  // not appear in a script for another purpose.
  for (std::size_t at = script.find("URL"); at != std::string::npos; at = script.find("URL", at + base_url.size()))
    script.replace(at, 3, base_url);
  auto [runner, error] = testing::run_once(script);
  // This initializer follows the order in which ScriptRun declares its fields, so reordering them
  // means changing this line too. The warnings start empty and are picked out of the log below.
  ScriptRun run{error, runner->console_lines(), runner->drain(), {}};
  for (const auto& line : runner->files.logger.lines()) {
    if (line.level == base::LogLevel::warning) run.warnings.push_back(line.message);
  }
  return run;
}

// When the Python package is absent, SetUp skips before a server is made, and GoogleTest then does
// not run the test body. A body can therefore use server without a null check.
class WebSocketsModule : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WebSocketTestServer::available()) GTEST_SKIP() << "python3-websockets is not installed";
    server = std::make_unique<WebSocketTestServer>();
  }
  ScriptRun run(const std::string& script) { return run_script(script, server->base_url()); }
  // Owned by the fixture object, which GoogleTest creates anew for each test, so no connection or
  // server state carries over from one test to the next.
  std::unique_ptr<WebSocketTestServer> server;
};

// Echo: open, a text and a binary message (as ArrayBuffer and as Blob), close from the script;
// the events come in order and every ws_* metric is counted once per frame written or read.
TEST_F(WebSocketsModule, EchoesAndClosesWithEveryMetric) {
  // Each reply triggers the next send, so step tells which of the three echoes has arrived.
  // binaryType is switched before the send whose echo it should affect: first to 'arraybuffer' for
  // the three bytes, then to 'blob' for the Blob.
  const ScriptRun result = run(R"JS(
import { WebSocket, Blob } from 'vexa/websockets';
export default function () {
  const ws = new WebSocket('URL/echo');
  console.log('state ' + ws.readyState + ' ' + ws.binaryType + ' ' + ws.url);
  let step = 0;
  ws.onopen = (event) => {
    console.log('open ' + event.type + ' ' + (event.target === ws) + ' ' + ws.readyState);
    ws.send('hello');
    console.log('buffered ' + ws.bufferedAmount);
  };
  ws.addEventListener('message', (event) => {
    step++;
    if (step === 1) {
      console.log('text ' + event.data + ' ' + (event.origin === ws.url) + ' ' + (typeof event.timestamp));
      ws.binaryType = 'arraybuffer';
      ws.send(new Uint8Array([1, 2, 3]));
    } else if (step === 2) {
      console.log('arraybuffer ' + (event.data instanceof ArrayBuffer) + ' ' + event.data.byteLength);
      ws.binaryType = 'blob';
      ws.send(new Blob(['ab', new Uint8Array([1, 2])]));
    } else {
      console.log('blob ' + (event.data instanceof Blob) + ' ' + event.data.size + ' buffered ' + ws.bufferedAmount);
      ws.close();
      console.log('closing ' + ws.readyState);
    }
  });
  ws.onclose = (event) => console.log('close ' + event.code + ' ' + ws.readyState);
  ws.onerror = (event) => console.log('error ' + event.error);
}
)JS");
  ASSERT_FALSE(result.error) << error_text(result.error);
  // "buffered 5" is the length of 'hello', read in the same handler right after send, while the
  // message still counts as unsent. By the third echo the amount is back to 0. The Blob has 4
  // bytes: two from 'ab' and two from the array. readyState goes 0, 1, 2, 3 through the run.
  const std::vector<std::string> expected = {
      "state 0 blob " + server->base_url() + "/echo",
      "open open true 1",
      "buffered 5",
      "text hello true number",
      "arraybuffer true 3",
      "blob true 4 buffered 0",
      "closing 2",
      "close 1000 3",
  };
  EXPECT_EQ(result.lines, expected) << result.all_lines();
  EXPECT_EQ(result.count("ws_sessions"), 1);
  EXPECT_EQ(result.count("ws_connecting"), 1);
  // Three messages and the close frame.
  EXPECT_EQ(result.count("ws_msgs_sent"), 4);
  // Only the three echoes count here. The close frame adds to the sent side, giving 4, but nothing
  // is added on the received side for closing.
  EXPECT_EQ(result.count("ws_msgs_received"), 3);
  EXPECT_EQ(result.count("ws_session_duration"), 1);
  const SeenSample* session = result.first("ws_sessions");
  ASSERT_NE(session, nullptr);
  // Without a name tag from the script, url and name both carry the full socket address. The
  // options test shows the other case.
  EXPECT_EQ(session->tags.at("url"), server->base_url() + "/echo");
  EXPECT_EQ(session->tags.at("name"), server->base_url() + "/echo");
  EXPECT_EQ(session->tags.at("status"), "101");
  EXPECT_EQ(session->tags.at("subproto"), "");
}

// The server's close: 1001 is a clean close event, 1011 an error event first; a reset without a
// close frame is an error and an abnormal (1006) close, never a clean one.
TEST_F(WebSocketsModule, ServerCloseAndResetEvents) {
  // Two placeholders are filled in at different times: the loop below replaces PATH, then run
  // replaces URL. For "close/1001" the address becomes the base URL followed by /close/1001.
  const std::string script = R"JS(
import { WebSocket } from 'vexa/websockets';
export default function () {
  const ws = new WebSocket('URL/PATH');
  ws.onopen = () => ws.send('x');
  ws.onerror = (event) => console.log('error ' + (event.error.length > 0));
  ws.onclose = (event) => console.log('close ' + event.code + ' ' + event.reason);
}
)JS";
  struct Case {
    std::string path;
    std::vector<std::string> lines;
  };
  // The reset case expects a trailing space after 1006, because the script still prints
  // event.reason and it is empty when no close frame arrived.
  const std::vector<Case> cases = {
      {"close/1001", {"close 1001 bye"}},
      {"close/1011", {"error true", "close 1011 bye"}},
      {"close-after/1000", {"close 1000 bye"}},
      {"reset", {"error true", "close 1006 "}},
  };
  for (const Case& test : cases) {
    // Works on a copy so that the template keeps its PATH for the next case.
    std::string with_path = script;
    with_path.replace(with_path.find("PATH"), 4, test.path);
    const ScriptRun result = run(with_path);
    // A failed ASSERT leaves the whole test and skips the remaining cases, while the EXPECT lines
    // below let the loop go on. The path in each message tells which case failed.
    ASSERT_FALSE(result.error) << test.path << ": " << error_text(result.error);
    EXPECT_EQ(result.lines, test.lines) << test.path;
    // The duration is recorded even after a reset, since the session had been opened. A refused
    // upgrade, tested next, records none.
    EXPECT_EQ(result.count("ws_session_duration"), 1) << test.path;
  }
}

// A refused upgrade: error then close event, the connecting samples with status 403, and no
// session duration.
TEST_F(WebSocketsModule, RefusedUpgrade) {
  const ScriptRun result = run(R"JS(
import { WebSocket } from 'vexa/websockets';
export default function () {
  const ws = new WebSocket('URL/refuse');
  ws.onopen = () => console.log('open');
  ws.onerror = (event) => console.log('error ' + event.error);
  ws.onclose = (event) => console.log('close ' + event.code + ' ' + ws.readyState);
}
)JS");
  ASSERT_FALSE(result.error) << error_text(result.error);
  // The size is asserted first because the next checks index into lines. Exactly two lines also
  // proves that the open handler did not run.
  ASSERT_EQ(result.lines.size(), 2U) << result.all_lines();
  // Only the status code is looked for, so the rest of the error text can change without breaking
  // the test.
  EXPECT_NE(result.lines[0].find("403"), std::string::npos) << result.lines[0];
  // No close frame was exchanged, so the event has no code and the script prints "undefined". The
  // socket is nevertheless in its final state, 3.
  EXPECT_EQ(result.lines[1], "close undefined 3");
  EXPECT_EQ(result.count("ws_sessions"), 1);
  EXPECT_EQ(result.count("ws_connecting"), 1);
  EXPECT_EQ(result.count("ws_session_duration"), 0);
  EXPECT_EQ(result.first("ws_sessions")->tags.at("status"), "403");
}

// Pings: our ping's pong gives a ws_ping sample and a pong event; the server's ping a ping event.
TEST_F(WebSocketsModule, PingsAndPongs) {
  const ScriptRun result = run(R"JS(
import { WebSocket } from 'vexa/websockets';
export default function () {
  const ws = new WebSocket('URL/ping');
  ws.onping = () => console.log('ping');
  ws.onmessage = (event) => { console.log(event.data); ws.ping(); };
  ws.onpong = () => { console.log('pong ' + ws.bufferedAmount); ws.close(4000, 'done'); };
  ws.onclose = (event) => console.log('close ' + event.code);
}
)JS");
  ASSERT_FALSE(result.error) << error_text(result.error);
  // "got pong" is the data of a text message from the server, printed by onmessage, and not a pong
  // event. That handler then sends the script's own ping, whose answer gives "pong 0" and starts
  // the close with code 4000.
  EXPECT_EQ(result.lines, (std::vector<std::string>{"ping", "got pong", "pong 0", "close 4000"})) << result.all_lines();
  // The connection sees a ping in each direction, but only the one sent by the script yields a
  // sample.
  EXPECT_EQ(result.count("ws_ping"), 1);
  EXPECT_TRUE(result.warnings.empty());
}

// Options: headers (canonical names), a jar's cookies, subprotocols and compression go into the
// upgrade; the chosen protocol and the extensions are read back; the name tag replaces the URL.
TEST_F(WebSocketsModule, OptionsShapeTheHandshakeAndTags) {
  // The script also covers two looser inputs: compression is accepted with spaces around the word,
  // and a cookie set for an http address is sent on a ws connection to the same host.
  const ScriptRun result = run(R"JS(
import { WebSocket } from 'vexa/websockets';
import http from 'vexa/http';
export default function () {
  const jar = new http.CookieJar();
  jar.set('http://127.0.0.1/', 'k', 'v');
  const ws = new WebSocket('URL/headers', ['chat', 'other'], {
    headers: { 'x-custom-header': 'yes', 'user-agent': 'tester' },
    jar: jar, compression: ' deflate ', tags: { name: 'chat' },
  });
  ws.onmessage = (event) => {
    const headers = JSON.parse(event.data);
    console.log(headers['x-custom-header'] + ' ' + headers['user-agent'] + ' ' + headers['cookie']);
    console.log(ws.protocol + ' ' + ws.extensions.startsWith('permessage-deflate'));
    ws.close();
  };
}
)JS");
  ASSERT_FALSE(result.error) << error_text(result.error);
  // The first line comes from the headers the server received and sent back as JSON, the second
  // from what the handshake settled: 'chat' out of the two offered protocols, and an extension
  // string that begins with permessage-deflate.
  EXPECT_EQ(result.lines, (std::vector<std::string>{"yes tester k=v", "chat true"})) << result.all_lines();
  const SeenSample* session = result.first("ws_sessions");
  ASSERT_NE(session, nullptr);
  // The name tag takes the place of the address in both tags, so url no longer holds a URL here.
  EXPECT_EQ(session->tags.at("url"), "chat");
  EXPECT_EQ(session->tags.at("name"), "chat");
  EXPECT_EQ(session->tags.at("subproto"), "chat");
}

// Mistakes at the call throw the documented messages; an unknown event type only warns.
TEST_F(WebSocketsModule, MistakesThrowAtTheCall) {
  // The first five constructor calls throw, so a single socket is really opened. The next mistakes
  // are made while it is still connecting, which is why send('early') gives InvalidStateError; the
  // last three need an open socket and wait for onopen. A refused close leaves the socket open, so
  // the final ws.close() can still end the iteration.
  const ScriptRun result = run(R"JS(
import { WebSocket } from 'vexa/websockets';
const thrown = (call) => { try { call(); return '(nothing)'; } catch (e) { return e.message; } };
export default function () {
  console.log(thrown(() => new WebSocket()));
  console.log(thrown(() => new WebSocket('http://127.0.0.1/')));
  console.log(thrown(() => new WebSocket('ws://127.0.0.1/#part')));
  console.log(thrown(() => new WebSocket('ws://127.0.0.1/', null, { timeout: 5 })));
  console.log(thrown(() => new WebSocket('ws://127.0.0.1/', null, { compression: 'gzip' })));
  const ws = new WebSocket('URL/echo');
  console.log(thrown(() => ws.send('early')));
  console.log(thrown(() => { ws.binaryType = 'text'; }));
  console.log(thrown(() => { ws.onopen = 5; }));
  console.log(thrown(() => ws.addEventListener('open', 5)));
  ws.addEventListener('made-up', () => {});
  ws.onopen = () => {
    console.log(thrown(() => ws.send({})));
    console.log(thrown(() => ws.close(1001)));
    console.log(thrown(() => ws.close(1000, 'x'.repeat(124))));
    ws.close();
  };
}
)JS");
  ASSERT_FALSE(result.error) << error_text(result.error);
  // One entry per console line, in call order. The text about code 1001 is split into two adjacent
  // literals that join into one entry. The reason is 124 bytes long, one over the limit: a control
  // frame carries at most 125 bytes and the code takes 2, leaving 123.
  const std::vector<std::string> expected = {
      "WebSocket requires a url",
      "WebSocket requires url with scheme ws or wss, but got \"http\"",
      "WebSocket requires no url fragment, but got \"part\"",
      "unknown WebSocket's option timeout",
      "unsupported compression algorithm 'gzip', supported algorithm is 'deflate'",
      "InvalidStateError",
      "unknown binaryType text, the supported ones are \"blob\" and \"arraybuffer\"",
      "a value for 'onopen' should be callable",
      "handler for event type \"open\" isn't a callable function",
      "unsupported send type object",
      "InvalidAccessError: Failed to execute 'close' on 'WebSocket': The close code must be either 1000, or between "
      "3000 and 4999. 1001 is neither",
      "SyntaxError: Failed to execute 'close' on 'WebSocket': The message must not be greater than 123 bytes",
  };
  EXPECT_EQ(result.lines, expected) << result.all_lines();
  EXPECT_EQ(result.warnings, (std::vector<std::string>{"can't add event handler: unknown event type: made-up"}));
}

// A message handler that throws closes the socket (close event) and fails the iteration with its error.
TEST_F(WebSocketsModule, ThrowingHandlerFailsTheIteration) {
  const ScriptRun result = run(R"JS(
import { WebSocket } from 'vexa/websockets';
export default function () {
  const ws = new WebSocket('URL/echo');
  ws.onopen = () => ws.send('boom');
  ws.onmessage = () => { throw new Error('handler failed'); };
  ws.onclose = () => console.log('closed ' + ws.readyState);
}
)JS");
  // Asserted, not just expected, because the next line dereferences the optional.
  ASSERT_TRUE(result.error);
  EXPECT_NE(result.error->message().find("handler failed"), std::string::npos) << error_text(result.error);
  // The close handler still runs after the throw and sees the final state, 3.
  EXPECT_EQ(result.lines, (std::vector<std::string>{"closed 3"}));
}

// The end of the run while a socket is open ends the iteration at once: it does not wait for a
// socket the script never closes.
TEST_F(WebSocketsModule, EndOfTheRunClosesOpenSockets) {
  std::string script = R"JS(
import { WebSocket } from 'vexa/websockets';
export default function () {
  const ws = new WebSocket('URL/echo');
  ws.onopen = () => console.log('open');
}
)JS";
  script.replace(script.find("URL"), 3, server->base_url());
  // run_once is not used here because the test has to hand in its own context, which another
  // thread cancels in the middle of the iteration.
  testing::ModuleScriptRunner runner(script);
  ASSERT_FALSE(runner.init_error) << error_text(runner.init_error);
  auto vu = runner.new_vu(1);
  const base::Context run_context = base::Context::background().with_cancel();
  // The lambda takes its own copy of the context, and cancelling that copy must reach the one
  // given to run_iterations. The half second leaves time for the socket to open, as the "open"
  // line is expected below.
  std::thread ender([run_context] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run_context.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  (void)testing::run_iterations(*vu, 1, run_context);
  // Joined before the checks: destroying a thread that is still joinable would terminate the whole
  // test program.
  ender.join();
  // A loose upper bound. The cancel comes after about 0.5 seconds, so the rest is room for slow
  // machines.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
  EXPECT_EQ(runner.console_lines(), (std::vector<std::string>{"open"}));
}

// Blob on its own: parts of every kind, size, type, slice, text, bytes and the text form.
TEST(WebSocketsBlob, PartsSliceAndReaders) {
  // The sizes count bytes, not elements: wide is 2 + 4 + 2 + 4 = 12. On the 4-byte blob, slice(-3,
  // -1) covers bytes 1 to 3 and has size 2, while slice(3, 1) ends before it starts and has size
  // 0.
  auto [runner, error] = testing::run_once(R"JS(
import { Blob } from 'vexa/websockets';
export default async function () {
  const blob = new Blob(['ab', new Uint8Array([1, 2])], { type: 'application/x-test' });
  const wide = new Blob([new Uint16Array([0x0102]), new Float32Array([1]), new DataView(new ArrayBuffer(2)), blob]);
  const slice = blob.slice(1);
  console.log([blob.size, blob.type, slice.size, slice.type, wide.size, String(blob)].join(' '));
  console.log(await blob.slice(0, 2).text() + ' ' + (await blob.bytes()).join(',') + ' ' +
              (await blob.arrayBuffer()).byteLength + ' ' + blob.slice(-3, -1).size + ' ' + blob.slice(3, 1).size);
  try { new Blob([{}]); } catch (e) { console.log(e.message); }
  try { new Blob([], 5); } catch (e) { console.log(e.message); }
  const reader = blob.stream().getReader();
  const chunk = await reader.read();
  console.log('chunk ' + chunk.value.length);
}
)JS");
  ASSERT_FALSE(error) << error_text(error);
  // The two spaces between 3 and 12 are the empty type of the slice, which does not inherit the
  // type of its source. The final "chunk 4" shows that one read of the stream delivers the whole
  // blob.
  EXPECT_EQ(runner->console_lines(),
            (std::vector<std::string>{"4 application/x-test 3  12 [object Blob]", "ab 97,98,1,2 4 2 0",
                                      "failed to process [blobParts]: unsupported type: object",
                                      "[options] must be an object", "chunk 4"}));
}

// The init stage cannot make a socket.
TEST(WebSocketsInit, RefusedInTheInitStage) {
  // The constructor sits at the top level of the script, so it runs while the runner is being
  // built and the failure ends up in init_error. No iteration is started.
  testing::ModuleScriptRunner runner(
      "import { WebSocket } from 'vexa/websockets';\n"
      "new WebSocket('ws://127.0.0.1:1/');\n"
      "export default function () {}\n");
  ASSERT_TRUE(runner.init_error);
  EXPECT_NE(runner.init_error->message().find("creating a WebSocket in the init context is not supported"),
            std::string::npos)
      << runner.init_error->message();
}

}  // namespace
}  // namespace vexa::js

// "vexa/ws" against a real WebSocket server (python3-websockets) on 127.0.0.1: connect's loop,
// handlers, timers, pings, closing from both sides, failures and the ws_* samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/websocket_test_server.h"
#include "unit/js/run/script_module_fixture.h"

namespace vexa::js {
namespace {

using test_support::WebSocketTestServer;
using testing::error_text;
using testing::SeenSample;

// Checks vexa/ws, where a single connect call runs the whole life of a socket and returns when it
// is over. The fixture's run method fills the server address into a script, runs one iteration and
// returns the error, console lines and samples as a ScriptRun. The tests then compare the lines in
// order, since that order shows when setup, handlers and the return of connect happen. The type
// sits in an unnamed namespace, so it does not clash with the ScriptRun of the vexa/websockets
// tests.
struct ScriptRun {
  std::optional<base::Error> error;
  std::vector<std::string> lines;
  std::vector<SeenSample> samples;

  // Counts samples with exactly this metric name; their values and tags play no part.
  int count(std::string_view metric) const {
    return static_cast<int>(std::count_if(samples.begin(), samples.end(),
                                          [&](const SeenSample& sample) { return sample.metric == metric; }));
  }
  std::string all_lines() const {
    std::string joined;
    for (const auto& line : lines) joined += line + "\n";
    return joined;
  }
};

// A skip in SetUp keeps the test body from running, so server is set whenever a body calls run.
class WsModule : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WebSocketTestServer::available()) GTEST_SKIP() << "python3-websockets is not installed";
    server = std::make_unique<WebSocketTestServer>();
  }
  // One iteration of the script with every "URL" replaced by the server's base URL.
  ScriptRun run(std::string script) {
    const std::string base = server->base_url();
    // Continues behind the inserted address, so inserted text is not searched again. Both the
    // address passed to connect and one that the script compares against are replaced.
    for (std::size_t at = script.find("URL"); at != std::string::npos; at = script.find("URL", at + base.size()))
      script.replace(at, 3, base);
    auto [runner, error] = testing::run_once(script);
    // The values are given in the field order of ScriptRun and must follow it if the fields
    // change.
    return ScriptRun{error, runner->console_lines(), runner->drain()};
  }
  std::unique_ptr<WebSocketTestServer> server;
};

// Echo through connect: open, text and binary messages, a ping's pong, a timer, close by the
// script; connect returns the handshake summary and every metric is counted.
TEST_F(WsModule, ConnectServesTheSocketUntilClosed) {
  // Each handler starts the next step: open sends text, its echo sends three bytes, their echo
  // sends a ping, and the pong sets the timer that closes. Registering a handler for the unknown
  // event 'made-up' neither throws nor prints anything.
  const ScriptRun result = run(R"JS(
import ws from 'vexa/ws';
export default function () {
  const response = ws.connect('URL/echo', {}, (socket) => {
    socket.on('open', () => { console.log('open'); socket.send('hi'); });
    socket.on('pong', () => {
      console.log('pong');
      socket.setTimeout(() => { console.log('timer'); socket.close(); socket.close(3000); }, 10);
    });
    socket.on('made-up', () => console.log('never'));
    socket.on('message', (text) => {
      console.log('message ' + text);
      socket.sendBinary(new Uint8Array([1, 2, 3]).buffer);
    });
    socket.on('binaryMessage', (buffer) => {
      console.log('binary ' + buffer.byteLength);
      socket.ping();
    });
    socket.on('close', (code) => console.log('close ' + code));
    socket.on('error', (e) => console.log('error ' + e));
  });
  console.log('returned ' + response.status + ' ' + (response.url === 'URL/echo') + ' ' + response.error + '|' +
              response.headers['Upgrade']);
}
)JS");
  ASSERT_FALSE(result.error) << error_text(result.error);
  // close() without a code ends with 1001 here, where the vexa/websockets test gets 1000. The
  // second call, close(3000), changes nothing: there is one close line, with the first code.
  // "returned" comes last because connect blocks until the socket is finished, and the gap before
  // the bar is the empty response.error.
  const std::vector<std::string> expected = {
      "open", "message hi", "binary 3", "pong", "timer", "close 1001", "returned 101 true |websocket"};
  EXPECT_EQ(result.lines, expected) << result.all_lines();
  EXPECT_EQ(result.count("ws_sessions"), 1);
  EXPECT_EQ(result.count("ws_connecting"), 1);
  // The text and the binary message. Unlike in vexa/websockets, the close frame is not counted as
  // a sent message.
  EXPECT_EQ(result.count("ws_msgs_sent"), 2);
  EXPECT_EQ(result.count("ws_msgs_received"), 2);
  EXPECT_EQ(result.count("ws_ping"), 1);
  EXPECT_EQ(result.count("ws_session_duration"), 1);
}

// The peer's close: 1000 is clean; 1011 fires "error" first; a reset is an error and an abnormal
// close, never a clean end.
TEST_F(WsModule, PeerCloseAndReset) {
  // PATH is filled in for each case below, and URL afterwards by run. This script also uses the
  // short form of connect, with the function directly after the address.
  const std::string script = R"JS(
import ws from 'vexa/ws';
export default function () {
  ws.connect('URL/PATH', (socket) => {
    socket.on('open', () => socket.send('x'));
    socket.on('error', () => console.log('error'));
    socket.on('close', (code) => console.log('close ' + code));
  });
}
)JS";
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"close-after/1000", {"close 1000"}},
      {"close-after/1011", {"error", "close 1011"}},
      {"reset", {"error", "close 1006"}},
  };
  for (const auto& [path, lines] : cases) {
    std::string with_path = script;
    with_path.replace(with_path.find("PATH"), 4, path);
    const ScriptRun result = run(with_path);
    // Stops the whole test on a script error, whereas a wrong line or count lets the remaining
    // cases run.
    ASSERT_FALSE(result.error) << path << ": " << error_text(result.error);
    EXPECT_EQ(result.lines, lines) << path;
    EXPECT_EQ(result.count("ws_session_duration"), 1) << path;
  }
}

// A refused upgrade returns its summary (the throw option is off) and still counts the session.
TEST_F(WsModule, RefusedUpgradeReturnsTheResponse) {
  const ScriptRun result = run(R"JS(
import ws from 'vexa/ws';
export default function () {
  const response = ws.connect('URL/refuse', () => console.log('setup'));
  console.log(response.status + ' ' + response.body + ' ' + response.url);
}
)JS");
  ASSERT_FALSE(result.error) << error_text(result.error);
  // The trailing space is there because response.url is empty after a refusal. The missing "setup"
  // line shows that the function given to connect is not called unless the upgrade succeeds.
  EXPECT_EQ(result.lines, (std::vector<std::string>{"403 forbidden "}));
  EXPECT_EQ(result.count("ws_sessions"), 1);
  EXPECT_EQ(result.count("ws_connecting"), 1);
  // A refused session still records a duration here, while the same refusal in vexa/websockets
  // records none.
  EXPECT_EQ(result.count("ws_session_duration"), 1);
}

// Wrong arguments fail at the call with the documented messages; a throwing handler ends connect.
TEST_F(WsModule, MistakesAndThrowingHandlers) {
  // The fourth connect gets through its handshake, and the mistakes on the socket are made and
  // caught inside the setup function. The error thrown by the open handler is not caught there: it
  // leaves connect and reaches the outer thrown call, so the iteration itself ends without an
  // error.
  const ScriptRun result = run(R"JS(
import ws from 'vexa/ws';
const thrown = (call) => { try { call(); return '(nothing)'; } catch (e) { return e.message; } };
export default function () {
  console.log(thrown(() => ws.connect('URL/echo')));
  console.log(thrown(() => ws.connect('URL/echo', {}, 5)));
  console.log(thrown(() => ws.connect('URL/echo', { compression: 'br' }, () => {})));
  console.log(thrown(() => ws.connect('URL/echo', (socket) => {
    console.log(thrown(() => socket.setTimeout(() => {}, 0)));
    console.log(thrown(() => socket.setInterval(() => {}, -1.5)));
    console.log(thrown(() => socket.sendBinary()));
    console.log(thrown(() => socket.sendBinary('text')));
    console.log(thrown(() => socket.sendBinary(null)));
    socket.on('open', () => { throw new Error('handler failed'); });
    socket.on('close', (code) => console.log('close ' + code));
  })));
}
)JS");
  ASSERT_FALSE(result.error) << error_text(result.error);
  // The inner messages come before "handler failed", as the outer call prints only after connect
  // has ended. The close handler runs first, with 1001. Timeouts are shown with two decimals, so 0
  // becomes 0.00 and -1.5 becomes -1.50.
  const std::vector<std::string> expected = {
      "invalid number of arguments to ws.connect",
      "last argument to ws.connect must be a function",
      "unsupported compression algorithm 'br', supported algorithm is 'deflate'",
      "setTimeout requires a >0 timeout parameter, received 0.00",
      "setInterval requires a >0 timeout parameter, received -1.50",
      "missing argument, expected ArrayBuffer",
      "expected ArrayBuffer as argument, received: String",
      "expected ArrayBuffer as argument, received: null",
      "close 1001",
      "handler failed",
  };
  EXPECT_EQ(result.lines, expected) << result.all_lines();
}

// The init stage cannot connect.
TEST(WsModuleInit, RefusedInTheInitStage) {
  // Needs no fixture or server: connect is called at the top level of the script, so it fails
  // while the runner is being built.
  testing::ModuleScriptRunner runner(
      "import ws from 'vexa/ws';\n"
      "ws.connect('ws://127.0.0.1:1/', () => {});\n"
      "export default function () {}\n");
  // Must hold before the message is read, because init_error is dereferenced next.
  ASSERT_TRUE(runner.init_error);
  EXPECT_NE(runner.init_error->message().find("using websockets in the init context is not supported"),
            std::string::npos)
      << runner.init_error->message();
}

}  // namespace
}  // namespace vexa::js

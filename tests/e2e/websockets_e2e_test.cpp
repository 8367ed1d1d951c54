// The vexa binary with both WebSocket modules against a real WebSocket server (python3-websockets)
// on 127.0.0.1: echo, pings, the server's close with 1001 and 1011, a reset, compression and
// subprotocols, a refused upgrade and wss; the ws_* metrics of each case are read from the JSON
// output.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/e2e_support.h"
#include "support/self_signed_certificate.h"
#include "support/websocket_test_server.h"

namespace vexa::e2e {
namespace {

using test_support::WebSocketTestServer;

// What one run of a script left behind: its exit status and texts, and the Point lines of the JSON
// output boiled down to counts. Samples are counted, not summed, and those of the checks metric go
// to checks instead of points.
struct Outcome {
  Finished finished;
  // Points per metric and the path of their url tag ("" when none), and every check's passes and fails.
  std::map<std::string, std::map<std::string, int>> points;
  // Passes first, fails second: a check that held once is {1, 0}.
  std::map<std::string, std::pair<int, int>> checks;

  // A metric or path without samples gives 0, so an expected 0 also holds when the metric is
  // absent altogether. It looks up with find because operator[] would insert an entry and is not
  // usable in a const method.
  int count(const std::string& metric, const std::string& path) const {
    const auto found = points.find(metric);
    if (found == points.end()) return 0;
    const auto at = found->second.find(path);
    return at == found->second.end() ? 0 : at->second;
  }
};

// Runs the script (every "BASE" replaced by the server's base URL) with the JSON output on.
Outcome run_script(std::string script, const std::string& base, const std::vector<std::string>& extra = {}) {
  // The search resumes after the inserted text, so a base URL that itself contained BASE would not
  // be replaced again without end. Each upper-case BASE in a script is taken for the placeholder,
  // so scripts must not use it for anything else.
  for (std::size_t at = script.find("BASE"); at != std::string::npos; at = script.find("BASE", at + base.size()))
    script.replace(at, 4, base);
  TemporaryDirectory directory;
  const std::string path = directory.write("script.js", script);
  std::vector<std::string> arguments = {"run", "-q", "--no-usage-report", "--out", "json=out.json"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(path);
  Outcome outcome{run_vexa(arguments, directory.path()), {}, {}};
  // When there is no output file the loop does not run and both maps stay empty.
  std::ifstream lines(directory.path() / "out.json");
  for (std::string line; std::getline(lines, line);) {
    // Parses without exceptions, so a line that is not whole JSON is skipped like the lines that
    // are not samples.
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || record["type"] != "Point") continue;
    const std::string metric = record["metric"].get<std::string>();
    const auto& tags = record["data"]["tags"];
    if (metric == "checks") {
      // A check seen for the first time starts at {0, 0}; a sample of 1 is a pass and any other
      // value a fail.
      auto& [passes, fails] = outcome.checks[tags["check"].get<std::string>()];
      (record["data"]["value"].get<double>() == 1 ? passes : fails)++;
      continue;
    }
    std::string url = tags.contains("url") ? tags["url"].get<std::string>() : "";
    // Leaves the path alone: the base URL followed by /echo becomes /echo, so the tests need not
    // know the server's port. A url that does not start with the base is kept whole.
    if (url.starts_with(base)) url = url.substr(base.size());
    outcome.points[metric][url]++;
  }
  return outcome;
}

// The sessions run one after another, each on a path of its own, so the url tag tells their
// samples apart. The first four look at how a socket ends, the fifth at negotiation, and the last
// two use the ws module, whose connect returns only after the close handler has run.
constexpr const char* k_sessions_script = R"JS(
import { WebSocket } from 'vexa/websockets';
import ws from 'vexa/ws';
import { check } from 'vexa';
export const options = { iterations: 1 };

// One socket until its close event: what it saw on the way.
function session(url, protocols, params, onopen) {
  return new Promise((resolve) => {
    const socket = new WebSocket(url, protocols, params);
    const seen = { error: null, code: undefined, reason: undefined, socket };
    socket.onopen = () => onopen(socket);
    socket.onerror = (event) => { seen.error = event.error; };
    socket.onclose = (event) => { seen.code = event.code; seen.reason = event.reason; resolve(seen); };
  });
}

export default async function () {
  const echo = await session('BASE/echo', null, null, (socket) => {
    let received = 0;
    socket.onmessage = () => { if (++received === 2) socket.ping(); };
    socket.onpong = () => socket.close();
    socket.send('a');
    socket.send(new Uint8Array([1, 2]));
  });
  check(echo, { 'echo closes cleanly': (s) => s.code === 1000 && s.error === null });

  const away = await session('BASE/close/1001', null, null, () => {});
  check(away, { 'server 1001 is clean': (s) => s.code === 1001 && s.reason === 'bye' && s.error === null });
  const failed = await session('BASE/close/1011', null, null, () => {});
  check(failed, { 'server 1011 is an error': (s) => s.code === 1011 && s.error !== null });
  const reset = await session('BASE/reset', null, null, (socket) => socket.send('x'));
  check(reset, { 'reset is an error and abnormal': (s) => s.code === 1006 && s.error !== null });

  const negotiated = await session('BASE/headers', ['superchat'], { compression: 'deflate' }, (socket) => {
    socket.onmessage = () => socket.close();
  });
  check(negotiated, {
    'subprotocol chosen': (s) => s.socket.protocol === 'superchat',
    'compression on': (s) => s.socket.extensions.includes('permessage-deflate'),
  });

  let legacyEvents = [];
  const legacy = ws.connect('BASE/cookie', { compression: 'deflate' }, (socket) => {
    socket.on('open', () => { socket.send('one'); socket.send('two'); socket.ping(); });
    let received = 0;
    socket.on('message', () => { if (++received === 2) socket.close(1000); });
    socket.on('pong', () => legacyEvents.push('pong'));
    socket.on('close', (code) => legacyEvents.push('close ' + code));
  });
  check(legacy, { 'legacy connected': (r) => r.status === 101 });
  check(legacyEvents, { 'legacy events': (e) => e.join() === 'pong,close 1000' });

  const refused = ws.connect('BASE/refuse', () => {});
  check(refused, { 'legacy refusal returns 403': (r) => r.status === 403 && r.body === 'forbidden' });
}
)JS";

TEST(WebSocketsEndToEnd, SessionsAndTheirMetrics) {
  if (!WebSocketTestServer::available()) GTEST_SKIP() << "python3-websockets is not installed";
  WebSocketTestServer server;
  const Outcome outcome = run_script(k_sessions_script, server.base_url());
  ASSERT_EQ(outcome.finished.exit_status, 0) << outcome.finished.stdout_text << outcome.finished.stderr_text;
  for (const auto& [name, counts] : outcome.checks) {
    EXPECT_EQ(counts, std::make_pair(1, 0)) << name;
  }
  // The loop above cannot notice a check that did not run, so the number of names is pinned too; a
  // check added to the script means raising it.
  EXPECT_EQ(outcome.checks.size(), 9U);

  struct Expected {
    std::string path;
    int sent;
    int received;
    int pings;
    int durations;
  };
  // Sent: messages, pings and the close frame of the event-target module; messages only for ws.
  const std::vector<Expected> cases = {
      {"/echo", 4, 2, 1, 1},    {"/close/1001", 0, 0, 0, 1}, {"/close/1011", 0, 0, 0, 1}, {"/reset", 1, 0, 0, 1},
      {"/headers", 1, 1, 0, 1}, {"/cookie", 2, 2, 1, 1},     {"/refuse", 0, 0, 0, 1},
  };
  // Even the refused upgrade counts as a session with a connecting time and a duration.
  for (const Expected& expected : cases) {
    EXPECT_EQ(outcome.count("ws_sessions", expected.path), 1) << expected.path;
    EXPECT_EQ(outcome.count("ws_connecting", expected.path), 1) << expected.path;
    // For /echo these are two messages, a ping and a close frame, 4 in all. /headers sends only
    // its close frame, and /cookie, on the ws module, counts its two messages but not its ping or
    // close.
    EXPECT_EQ(outcome.count("ws_msgs_sent", expected.path), expected.sent) << expected.path;
    EXPECT_EQ(outcome.count("ws_msgs_received", expected.path), expected.received) << expected.path;
    EXPECT_EQ(outcome.count("ws_ping", expected.path), expected.pings) << expected.path;
    EXPECT_EQ(outcome.count("ws_session_duration", expected.path), expected.durations) << expected.path;
  }
}

// The promise settles in the close event, so a failed handshake must raise close as well as error
// for the checks to run at all; echoed then stays empty and both checks fail.
constexpr const char* k_secure_script = R"JS(
import { WebSocket } from 'vexa/websockets';
import { check } from 'vexa';
export const options = { iterations: 1 };
export default async function () {
  const seen = await new Promise((resolve) => {
    const socket = new WebSocket('BASE/echo');
    const seen = { error: null, echoed: '' };
    socket.onopen = () => socket.send('secure');
    socket.onmessage = (event) => { seen.echoed = event.data; socket.close(); };
    socket.onerror = (event) => { seen.error = event.error; };
    socket.onclose = () => resolve(seen);
  });
  check(seen, { 'echoed over wss': (s) => s.echoed === 'secure', 'no error': (s) => s.error === null });
}
)JS";

// wss with a certificate made for the test: verification refuses it unless it is turned off.
TEST(WebSocketsEndToEnd, SecureSocketsVerifyTheServer) {
  if (!WebSocketTestServer::available()) GTEST_SKIP() << "python3-websockets is not installed";
  const auto pair = test_support::make_self_signed_certificate();
  WebSocketTestServer server(pair.certificate_pem, pair.private_key_pem);

  const Outcome lenient = run_script(k_secure_script, server.base_url(), {"--insecure-skip-tls-verify"});
  // ASSERT, because at() below throws for a check that was not recorded.
  ASSERT_EQ(lenient.finished.exit_status, 0) << lenient.finished.stderr_text;
  EXPECT_EQ(lenient.checks.at("echoed over wss"), std::make_pair(1, 0));
  EXPECT_EQ(lenient.checks.at("no error"), std::make_pair(1, 0));
  EXPECT_EQ(lenient.count("ws_msgs_received", "/echo"), 1);
  EXPECT_EQ(lenient.count("ws_session_duration", "/echo"), 1);

  // The same server and script without the flag; the exit status is not looked at, only that both
  // checks ran and failed.
  const Outcome strict = run_script(k_secure_script, server.base_url());
  EXPECT_EQ(strict.checks.at("echoed over wss"), std::make_pair(0, 1));
  EXPECT_EQ(strict.checks.at("no error"), std::make_pair(0, 1));
  EXPECT_EQ(strict.count("ws_sessions", "/echo"), 1);
  // A failed TLS handshake counts as a session but has no duration, unlike the upgrade refused
  // with 403 in the test above.
  EXPECT_EQ(strict.count("ws_session_duration", "/echo"), 0);
}

}  // namespace
}  // namespace vexa::e2e

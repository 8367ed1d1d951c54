#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/self_signed_certificate.h"
#include "unit/grpc/python_grpc_server.h"
#include "unit/grpc/test_grpc_server.h"
#include "unit/js/run/script_module_fixture.h"

namespace vexa::js {
namespace {

using grpc::testing::k_echo_proto;
using grpc::testing::PythonGrpcServer;
using grpc::testing::TestGrpcServer;
using testing::error_text;
using testing::ModuleScriptRunner;
using testing::run_iterations;

// `expect` for the scripts below, and a client that loaded the Echo service in the init stage.
constexpr const char* k_prelude = R"(
import { Client, Stream, StatusOK, StatusNotFound, StatusDeadlineExceeded } from 'vexa/net/grpc';
const expect = (what, ok) => { if (!ok) throw new Error(what); };
const client = new Client();
const methods = client.load([], 'echo.proto');
)";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// One VU running one iteration of a script; ADDRESS in the script is the server's address.
struct ScriptRun {
  ScriptRun(const std::string& script, const std::string& address,
            std::map<std::string, std::string> files = {{"/t/echo.proto", k_echo_proto}})
      : runner(replaced(std::string(k_prelude) + script, "ADDRESS", address), files) {
    if (runner.init_error) {
      error = error_text(runner.init_error);
      return;
    }
    auto vu = runner.new_vu(1);
    const auto errors = run_iterations(*vu, 1);
    error = errors.at(0) ? error_text(errors.at(0)) : std::string();
  }
  ModuleScriptRunner runner;
  std::string error;
};

// A unary call sends the request (NaN as the text the JSON mapping reads), the metadata with
// lower-cased keys both ways, and gives the reply with every field, the headers and trailers;
// one grpc_req_duration sample is tagged with the status and the method.
TEST(GrpcModule, UnaryCallWithMetadataBothWays) {
  TestGrpcServer server;
  ScriptRun run(R"(
expect('methods ' + JSON.stringify(methods), JSON.stringify(methods.map((m) => m.full_method)) ===
  '["/vexa.test.Echo/Unary","/vexa.test.Echo/Fail","/vexa.test.Echo/Slow","/vexa.test.Echo/Collect","/vexa.test.Echo/Repeat","/vexa.test.Echo/Chat","/vexa.test.Echo/Vanish"]');
expect('method info', methods[0].package === 'vexa.test' && methods[0].service === 'Echo');
export default function () {
  expect('connect', client.connect('ADDRESS', { plaintext: true }) === true);
  const response = client.invoke('vexa.test.Echo/Unary', { x: NaN, name: 'a', values: [1, 2] }, {
    metadata: { 'X-Token': 'secret', 'x-data-bin': new Uint8Array([0, 65]) },
  });
  expect('status ' + response.status, response.status === StatusOK && response.error === null);
  const message = response.message;
  expect('message ' + JSON.stringify(message), message.text === 'unary' && message.count === 1 &&
    message.point.name === 'a' && message.point.x === 'NaN' && JSON.stringify(message.point.values) === '[1,2]');
  expect('headers ' + JSON.stringify(response.headers), response.headers['x-seen'][0] === 'secret' &&
    response.headers['x-data-bin'][0] === '\u0000A');
  expect('trailers ' + JSON.stringify(response.trailers), response.trailers['x-trailer'][0] === 'done');
  const empty = client.invoke('/vexa.test.Echo/Unary', {});
  expect('defaults ' + JSON.stringify(empty.message),
    JSON.stringify(empty.message.point) === '{"x":0,"name":"","values":[]}');
  client.close();
}
)",
                server.address());
  EXPECT_EQ(run.error, "");
  const auto samples = run.runner.drain("grpc_req_duration");
  ASSERT_EQ(samples.size(), 2U);
  EXPECT_EQ(samples[0].tags.at("status"), "0");
  EXPECT_EQ(samples[0].tags.at("name"), "/vexa.test.Echo/Unary");
  EXPECT_EQ(samples[0].tags.at("service"), "vexa.test.Echo");
  EXPECT_EQ(samples[0].tags.at("method"), "Unary");
  EXPECT_EQ(samples[0].tags.at("url"), server.address() + "/vexa.test.Echo/Unary");
}

// A status error is a response, not an exception: its code, message and details (decoded through
// the loaded types), the reply type's defaults, and a sample tagged with the status. A call that
// runs into its deadline gives status 4 and no sample.
TEST(GrpcModule, StatusErrorAndDeadline) {
  TestGrpcServer server;
  ScriptRun run(R"(
export default async function () {
  client.connect('ADDRESS', { plaintext: true, timeout: '5s' });
  const failed = client.invoke('/vexa.test.Echo/Fail', { name: 'gone' });
  expect('status ' + failed.status, failed.status === StatusNotFound);
  const error = failed.error;
  expect('error ' + JSON.stringify(error), error.code === 5 && error.message === 'no such point' &&
    error.details.length === 1 && error.details[0]['@type'] === 'type.googleapis.com/vexa.test.Point' &&
    error.details[0].name === 'gone');
  expect('default message ' + JSON.stringify(failed.message), failed.message.text === '' && failed.message.count === 0);
  const slow = client.invoke('/vexa.test.Echo/Slow', { name: 'wait' }, { timeout: '200ms' });
  expect('deadline ' + slow.status, slow.status === StatusDeadlineExceeded && slow.error.code === 4);
  const later = await client.asyncInvoke('/vexa.test.Echo/Slow', {}, { timeout: 100 });
  expect('async deadline ' + later.status, later.status === StatusDeadlineExceeded);
}
)",
                server.address());
  EXPECT_EQ(run.error, "");
  const auto samples = run.runner.drain("grpc_req_duration");
  ASSERT_EQ(samples.size(), 1U);
  EXPECT_EQ(samples[0].tags.at("status"), "5");
}

// asyncInvoke runs calls side by side and resolves each with its own response; a preparation
// error rejects the promise instead of throwing.
TEST(GrpcModule, AsyncInvokeSettlesEachCall) {
  TestGrpcServer server;
  ScriptRun run(R"(
export default async function () {
  client.connect('ADDRESS', { plaintext: true });
  const names = ['a', 'b', 'c', 'd', 'e'];
  const responses = await Promise.all(names.map((name) => client.asyncInvoke('/vexa.test.Echo/Unary', { name })));
  expect('names', JSON.stringify(responses.map((r) => r.message.point.name)) === JSON.stringify(names));
  let rejected = '';
  try { await client.asyncInvoke('/vexa.test.Echo/Nope', {}); } catch (e) { rejected = e.message; }
  expect('rejection ' + rejected, rejected === 'method "/vexa.test.Echo/Nope" not found in file descriptors');
}
)",
                server.address());
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.runner.drain("grpc_req_duration").size(), 5U);
}

// Wrong stages, params, methods and requests fail with their messages.
TEST(GrpcModule, RefusedCalls) {
  TestGrpcServer server;
  struct Case {
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"client.load([], 'echo.proto')", "load must be called in the init context"},
      {"client.loadProtoset('x.protoset')", "loadProtoset must be called in the init context"},
      {"client.invoke('/vexa.test.Echo/Unary', {})", "no gRPC connection, you must call connect first"},
      {"client.connect('ADDRESS', { foo: 1 })", "invalid grpc.connect() parameters: unknown connect param: \"foo\""},
      {"client.connect('ADDRESS', { plaintext: 'yes' })",
       "invalid grpc.connect() parameters: invalid plaintext value: '\"yes\"', it needs to be boolean"},
      {"client.connect('ADDRESS', { maxReceiveSize: 1.5 })",
       "invalid grpc.connect() parameters: invalid maxReceiveSize value: '1.5', it needs to be an integer"},
      {"client.connect('ADDRESS', { plaintext: true }); client.invoke('/vexa.test.Echo/Nope', {})",
       "method \"/vexa.test.Echo/Nope\" not found in file descriptors"},
      {"client.connect('ADDRESS', { plaintext: true }); client.invoke('', {})", "method to invoke cannot be empty"},
      {"client.connect('ADDRESS', { plaintext: true }); client.invoke('/vexa.test.Echo/Unary')",
       "request cannot be nil"},
      {"client.connect('ADDRESS', { plaintext: true }); client.invoke('/vexa.test.Echo/Unary', {}, "
       "{ metadata: { 'X-Data-Bin': 'text' } })",
       "invalid GRPC's client.invoke() parameters: invalid metadata param: \"X-Data-Bin\" value must be binary"},
      {"client.connect('ADDRESS', { plaintext: true }); client.invoke('/vexa.test.Echo/Unary', {}, { retries: 1 })",
       "invalid GRPC's client.invoke() parameters: unknown param: \"retries\""},
      {"client.connect('ADDRESS', { plaintext: true }); const o = { name: 'x' }; o.self = o; "
       "client.invoke('/vexa.test.Echo/Unary', o)",
       "unable to normalize number strings: cyclic reference to an object found"},
      {"client.connect('ADDRESS', { plaintext: true }); client.invoke('/vexa.test.Echo/Unary', { nope: 1 })",
       "unable to serialise request object to protocol buffer: "},
      {"new Stream(null, '/vexa.test.Echo/Chat')", "invalid GRPC Stream's client: empty gRPC client"},
      {"new Stream({}, '/vexa.test.Echo/Chat')", "invalid GRPC Stream's client: not a gRPC client"},
      {"client.connect('ADDRESS', { plaintext: true }); new Stream(client, 'vexa.test.Echo/Nope')",
       "invalid GRPC Stream's method: method \"/vexa.test.Echo/Nope\" not found in file descriptors"},
      {"client.connect('ADDRESS', { plaintext: true }); const s = new Stream(client, '/vexa.test.Echo/Repeat'); "
       "s.write({}); s.end(); s.on('data', 1)",
       "handler for \"data\" event isn't a callable function"},
  };
  for (const Case& refused : cases) {
    ScriptRun run("export default function () { " + refused.code + "; }", server.address());
    EXPECT_NE(run.error.find(refused.message), std::string::npos) << refused.code << "\n" << run.error;
  }
  ScriptRun in_init("client.connect('ADDRESS', { plaintext: true });\nexport default function () {}", server.address());
  EXPECT_NE(in_init.error.find("connecting to a gRPC server in the init context is not supported"), std::string::npos)
      << in_init.error;
  ScriptRun missing("client.load([], 'missing.proto');\nexport default function () {}", server.address());
  EXPECT_NE(missing.error.find("missing.proto"), std::string::npos) << missing.error;
}

// A refused connection fails connect at once, without waiting for the time-out.
TEST(GrpcModule, RefusedConnectionFailsConnect) {
  int free_port = 0;
  {
    TestGrpcServer gone;
    free_port = gone.port();
  }
  const auto started = std::chrono::steady_clock::now();
  ScriptRun run(R"(
export default function () {
  let failure = '';
  try { client.connect('ADDRESS', { plaintext: true, timeout: '20s' }); } catch (e) { failure = e.message; }
  expect('failure ' + failure, failure.includes('connection error'));
}
)",
                "127.0.0.1:" + std::to_string(free_port));
  EXPECT_EQ(run.error, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// The three stream kinds: a server stream's replies, a client stream's one reply after `end`, a
// bidirectional stream's reply per message; "end" once and no "error" when the server ends
// normally, `write` after `end` sends nothing, and the stream counters count what went each way.
TEST(GrpcModule, StreamsOfEveryKind) {
  TestGrpcServer server;
  ScriptRun run(R"(
export default function () {
  client.connect('ADDRESS', { plaintext: true });
  const seen = { repeat: [], collect: [], chat: [], ends: 0, errors: 0, stamps: true };
  const count = (list) => (message, meta) => {
    list.push(message.count);
    if (!(meta.ts > 1600000000 && meta.ts < 5000000000)) seen.stamps = false;
  };
  const closing = () => {
    if (++seen.ends < 3) return;
    expect('seen ' + JSON.stringify(seen), JSON.stringify(seen.repeat) === '[1,2,3]' &&
      JSON.stringify(seen.collect) === '[2]' && JSON.stringify(seen.chat) === '[1,2]' && seen.stamps);
  };
  const failing = () => seen.errors++;

  const repeat = new Stream(client, '/vexa.test.Echo/Repeat');
  repeat.on('data', count(seen.repeat));
  repeat.on('end', closing);
  repeat.on('error', failing);
  repeat.write({ name: 'r' });
  repeat.end();

  const collect = new Stream(client, 'vexa.test.Echo/Collect', { metadata: { 'x-token': 't' } });
  collect.on('data', count(seen.collect));
  collect.on('end', closing);
  collect.on('error', failing);
  collect.on('status', failing);
  collect.on('nonsense', failing);
  collect.write({ name: 'a' });
  collect.write({ name: 'b' });
  collect.write(null);
  collect.end();
  collect.write({ name: 'after end' });
  collect.end();

  const chat = new Stream(client, '/vexa.test.Echo/Chat');
  chat.on('data', count(seen.chat));
  chat.on('end', closing);
  chat.write({ name: 'x' });
  chat.write({ name: 'y' });
  chat.end();
}
)",
                server.address());
  EXPECT_EQ(run.error, "");
  std::map<std::string, int> counts;
  int durations = 0;
  for (const auto& sample : run.runner.drain()) {
    counts[sample.metric] += static_cast<int>(sample.value);
    durations += sample.metric == "grpc_req_duration" ? 1 : 0;
  }
  EXPECT_EQ(counts["grpc_streams"], 3);
  EXPECT_EQ(counts["grpc_streams_msgs_sent"], 5);
  EXPECT_EQ(counts["grpc_streams_msgs_received"], 6);
  // Each stream ended once, and only "end" handlers saw it.
  EXPECT_EQ(durations, 3);
  const auto warnings = run.runner.files.logger.lines_with("streamMethod", "/vexa.test.Echo/Collect");
  bool empty_message_warned = false;
  bool unknown_event_warned = false;
  for (const auto& line : warnings) {
    empty_message_warned |= line.message == "can't send empty message";
    unknown_event_warned |=
        line.message == "can't register nonsense event handler: unknown GRPC stream's event type: nonsense";
  }
  EXPECT_TRUE(empty_message_warned);
  EXPECT_TRUE(unknown_event_warned);
}

// gRPC traffic counts as data_sent and data_received at the iteration's end, as HTTP traffic
// does: each message with its 5-byte frame prefix, plus the method and metadata, for unary calls
// and streams alike.
TEST(GrpcModule, TrafficCountsAsData) {
  TestGrpcServer server;
  ScriptRun run(R"(
export default function () {
  client.connect('ADDRESS', { plaintext: true });
  expect('unary', client.invoke('/vexa.test.Echo/Unary', { name: 'u'.repeat(10000) }).status === StatusOK);
  const chat = new Stream(client, '/vexa.test.Echo/Chat');
  chat.write({ name: 'c'.repeat(1000) });
  chat.write({ name: 'c'.repeat(1000) });
  chat.end();
}
)",
                server.address());
  EXPECT_EQ(run.error, "");
  double sent = 0;
  double received = 0;
  for (const auto& sample : run.runner.drain()) {
    if (sample.metric == "data_sent") sent += sample.value;
    if (sample.metric == "data_received") received += sample.value;
  }
  // The messages alone: a 10,000-byte name once and a 1,000-byte one twice, each way, with
  // their field tags and lengths; headers and replies' other fields add less than the margin.
  const double messages = (10000 + 3 + 5) + 2 * (1000 + 3 + 5);
  EXPECT_GE(sent, messages);
  EXPECT_LT(sent, messages + 300);
  EXPECT_GE(received, messages);
  EXPECT_LT(received, messages + 400);
}

// An iteration that throws while a stream is open ends at once: the stream is cancelled with the
// iteration instead of keeping the VU waiting for a peer that never ends it.
TEST(GrpcModule, ThrowingIterationEndsItsOpenStream) {
  TestGrpcServer server;
  const auto started = std::chrono::steady_clock::now();
  ScriptRun run(R"(
export default function () {
  client.connect('ADDRESS', { plaintext: true });
  const chat = new Stream(client, '/vexa.test.Echo/Chat');
  chat.on('data', () => {});
  chat.write({ name: 'never ended' });
  throw new Error('failed on purpose');
}
)",
                server.address());
  EXPECT_NE(run.error.find("failed on purpose"), std::string::npos) << run.error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// A stream that runs into its deadline calls the "error" handlers with the status, then "end";
// an error a "data" handler throws ends the stream and fails the iteration.
TEST(GrpcModule, StreamErrors) {
  TestGrpcServer server;
  ScriptRun deadline(R"(
export default function () {
  client.connect('ADDRESS', { plaintext: true });
  const events = [];
  const stream = new Stream(client, '/vexa.test.Echo/Slow', { timeout: '150ms' });
  stream.on('error', (e) => events.push('error ' + e.code));
  stream.on('end', () => {
    events.push('end');
    expect('events ' + events.join(), events.join() === 'error 4,end');
  });
  stream.write({ name: 'slow' });
}
)",
                     server.address());
  EXPECT_EQ(deadline.error, "");

  ScriptRun throwing(R"(
export default function () {
  client.connect('ADDRESS', { plaintext: true });
  const stream = new Stream(client, '/vexa.test.Echo/Chat');
  stream.on('data', () => { throw new Error('handler broke'); });
  stream.write({ name: 'x' });
}
)",
                     server.address());
  EXPECT_NE(throwing.error.find("handler broke"), std::string::npos) << throwing.error;
}

// As a JavaScript string literal.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char character : text) {
    if (character == '\n') {
      out += "\\n";
    } else {
      out += character;
    }
  }
  return out + "'";
}

// TLS verifies the server: a certificate the client does not trust fails connect, the same one
// given in `cacerts` is accepted; a client certificate with a password-protected key is decrypted
// (a wrong password fails before dialling).
TEST(GrpcModule, TlsVerifiesTheServer) {
  const auto certificate = test_support::make_self_signed_certificate();
  TestGrpcServer server(certificate.certificate_pem, certificate.private_key_pem);
  const auto authority = test_support::make_certificate_authority();
  const auto client_certificate = test_support::make_client_certificate(authority, "vexa");
  const std::string encrypted = test_support::encrypt_private_key(client_certificate.private_key_pem, "pass");
  ScriptRun run(replaced(replaced(replaced(R"(
export default function () {
  let refused = '';
  try { client.connect('ADDRESS', { timeout: '5s' }); } catch (e) { refused = e.message; }
  expect('untrusted ' + refused, refused !== '');
  client.connect('ADDRESS', { tls: { cacerts: [@CA@] } });
  expect('trusted', client.invoke('/vexa.test.Echo/Unary', { name: 'tls' }).message.point.name === 'tls');
  client.close();
  client.connect('ADDRESS', { tls: { cacerts: @CA@, cert: @CERT@, key: @KEY@, password: 'pass' } });
  expect('with client certificate', client.invoke('/vexa.test.Echo/Unary', {}).status === StatusOK);
  let wrong = '';
  try { client.connect('ADDRESS', { tls: { cacerts: @CA@, cert: @CERT@, key: @KEY@, password: 'nope' } }); }
  catch (e) { wrong = e.message; }
  expect('wrong password ' + wrong, wrong === 'failed to decode PEM key');
  let bad = '';
  try { client.connect('ADDRESS', { tls: { cacerts: ['not a certificate'] } }); } catch (e) { bad = e.message; }
  expect('bad ca ' + bad, bad === 'failed to append ca certificate [0] from PEM');
}
)",
                                           "@CA@", quoted(certificate.certificate_pem)),
                                  "@CERT@", quoted(client_certificate.certificate_pem)),
                         "@KEY@", quoted(encrypted)),
                server.address());
  EXPECT_EQ(run.error, "");
  // gRPC's own report of the refused handshake reaches the run's logger at debug level.
  bool handshake_logged = false;
  for (const auto& line : run.runner.files.logger.lines_with("source", "grpc")) {
    handshake_logged |=
        line.level == base::LogLevel::debug && line.message.find("Handshake failed") != std::string::npos;
  }
  EXPECT_TRUE(handshake_logged);
}

// The VU's "tlsAuth" gives the client certificate for the host connected to (a server that
// requires one accepts the call), unless the params give one; "tlsVersion" ranges that leave out
// TLS 1.2 or 1.3 and "tlsCipherSuites" cannot be applied by the gRPC library: each is warned
// about once, however many connections are made.
TEST(GrpcModule, TlsOptionsOfTheVu) {
  const auto certificate = test_support::make_self_signed_certificate();
  const auto authority = test_support::make_certificate_authority();
  const auto client_certificate = test_support::make_client_certificate(authority, "vexa");
  const auto stranger = test_support::make_client_certificate(test_support::make_certificate_authority(), "other");
  TestGrpcServer server(certificate.certificate_pem, certificate.private_key_pem, authority.certificate_pem);
  const std::string script = R"(
export const options = {
  tlsAuth: [
    { domains: ['elsewhere.test'], cert: @OTHER_CERT@, key: @OTHER_KEY@ },
    { domains: [@HOST@], cert: @CERT@, key: @KEY@, password: 'pass' },
  ],
  tlsVersion: { min: 'tls1.3' }, tlsCipherSuites: ['TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256'],
};
export default function () {
  let failure = '';
  try {
    client.connect('ADDRESS', { tls: { cacerts: @CA@ }, timeout: '5s' });
    const response = client.invoke('/vexa.test.Echo/Unary', { name: 'mutual' });
    failure = response.status === StatusOK ? '' : 'status ' + response.status;
    client.close();
    client.connect('ADDRESS', { tls: { cacerts: @CA@ }, timeout: '5s' });
  } catch (e) { failure = e.message; }
  expect('client certificate ' + failure, (failure === '') === @ACCEPTED@);
}
)";
  const auto run_with = [&](const std::string& host, bool accepted) {
    std::string text = script;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"@CA@", quoted(certificate.certificate_pem)},
             {"@CERT@", quoted(client_certificate.certificate_pem)},
             {"@KEY@", quoted(test_support::encrypt_private_key(client_certificate.private_key_pem, "pass"))},
             {"@OTHER_CERT@", quoted(stranger.certificate_pem)},
             {"@OTHER_KEY@", quoted(stranger.private_key_pem)},
             {"@HOST@", quoted(host)},
             {"@ACCEPTED@", accepted ? "true" : "false"}}) {
      text = replaced(text, from, to);
    }
    return std::make_unique<ScriptRun>(text, server.address());
  };
  auto matching = run_with("127.0.0.1", true);
  EXPECT_EQ(matching->error, "");
  std::vector<std::string> warnings;
  for (const auto& line : matching->runner.files.logger.lines(base::LogLevel::warning))
    warnings.push_back(line.message);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "the tlsVersion option does not apply to gRPC: gRPC connections offer TLS 1.2 and 1.3 "
                          "whatever the range asks for",
                          "the tlsCipherSuites option does not apply to gRPC: gRPC connections use the gRPC "
                          "library's cipher suites"}));
  // Only the entry for another domain: no certificate is offered and the server refuses.
  EXPECT_EQ(run_with("grpc.test", false)->error, "");
}

// Definitions from a descriptor set the protocol compiler wrote serve calls like loaded files.
TEST(GrpcModule, LoadProtosetFromTheCompiler) {
  TestGrpcServer server;
  char pattern[] = "/tmp/vexa-grpc-protoset-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path directory = pattern;
  std::ofstream(directory / "echo.proto") << k_echo_proto;
  const std::string command =
      "protoc --include_imports --descriptor_set_out=" + (directory / "echo.protoset").string() + " -I " +
      directory.string() + " " + (directory / "echo.proto").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream file(directory / "echo.protoset", std::ios::binary);
  const std::string protoset((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(directory);
  ScriptRun run(R"(
const fromSet = new Client();
const loaded = fromSet.loadProtoset('echo.protoset');
expect('methods', loaded.length === 7 && loaded[5].full_method === '/vexa.test.Echo/Chat');
let broken = '';
try { fromSet.loadProtoset('echo.proto'); } catch (e) { broken = e.message; }
expect('broken ' + broken, broken.startsWith("couldn't unmarshal protoset file /t/echo.proto: "));
export default function () {
  fromSet.connect('ADDRESS', { plaintext: true });
  expect('unary', fromSet.invoke('/vexa.test.Echo/Unary', { name: 'set' }).message.point.name === 'set');
}
)",
                server.address(), {{"/t/echo.proto", k_echo_proto}, {"/t/echo.protoset", protoset}});
  EXPECT_EQ(run.error, "");
}

// Against python3-grpcio: a unary call with metadata both ways, a server stream, a bidirectional
// stream, and a server that goes away mid-stream, which reaches the error handlers and then "end".
TEST(GrpcModule, PythonServerPeer) {
  PythonGrpcServer server;
  ScriptRun run(R"(
export default function () {
  client.connect('ADDRESS', { plaintext: true });
  const response = client.invoke('/vexa.test.Echo/Unary', { name: 'py', x: Infinity }, { metadata: { 'x-token': 'k' } });
  expect('unary ' + JSON.stringify(response), response.status === StatusOK && response.message.text === 'python' &&
    response.message.point.x === 'Infinity' && response.headers['x-seen'][0] === 'k' &&
    response.trailers['x-trailer'][0] === 'python');
  const seen = { repeat: [], chat: [], vanish: [], errors: [], ends: 0 };
  const check = () => {
    if (++seen.ends < 3) return;
    expect('seen ' + JSON.stringify(seen), JSON.stringify(seen.repeat) === '[1,2,3]' &&
      JSON.stringify(seen.chat) === '[1,2,3]' && JSON.stringify(seen.vanish) === '[1]' &&
      seen.errors.length === 1 && seen.errors[0] !== 0);
  };
  const repeat = new Stream(client, '/vexa.test.Echo/Repeat');
  repeat.on('data', (m) => seen.repeat.push(m.count));
  repeat.on('end', check);
  repeat.write({ name: 'r' });
  repeat.end();
  const chat = new Stream(client, '/vexa.test.Echo/Chat');
  chat.on('data', (m) => seen.chat.push(m.count));
  chat.on('end', check);
  for (const name of ['a', 'b', 'c']) chat.write({ name });
  chat.end();
  const vanish = new Stream(client, '/vexa.test.Echo/Vanish');
  vanish.on('data', (m) => seen.vanish.push(m.count));
  vanish.on('error', (e) => seen.errors.push(e.code));
  vanish.on('end', check);
  vanish.write({ name: 'v' });
  vanish.end();
}
)",
                server.address());
  EXPECT_EQ(run.error, "");
}

// With `reflect`, connect learns the server's services through the reflection protocol, so a
// client that loaded nothing can call them.
TEST(GrpcModule, ReflectionDefinesTheServersMethods) {
  TestGrpcServer server;
  ScriptRun run(R"(
const bare = new Client();
export default function () {
  bare.connect('ADDRESS', { plaintext: true, reflect: true, reflectMetadata: { 'x-token': 'r' } });
  const response = bare.invoke('/vexa.test.Echo/Unary', { name: 'reflected' });
  expect('reflected ' + JSON.stringify(response), response.message.point.name === 'reflected');
  let refused = '';
  try { bare.connect('ADDRESS', { plaintext: true, reflect: 'yes' }); } catch (e) { refused = e.message; }
  expect('refused ' + refused,
    refused === `invalid grpc.connect() parameters: invalid reflect value: '"yes"', it needs to be boolean`);
  let unhealthy = '';
  try { bare.healthCheck(); } catch (e) { unhealthy = e.message; }
  expect('health check ' + unhealthy, unhealthy.startsWith('rpc error: code = 12 '));
}
)",
                server.address());
  EXPECT_EQ(run.error, "");
  // The reflection call and the health check are measured like the unary call.
  std::vector<std::string> statuses;
  for (const auto& sample : run.runner.drain("grpc_req_duration")) statuses.push_back(sample.tags.at("status"));
  EXPECT_EQ(statuses, (std::vector<std::string>{"0", "0", "12"}));
}

// The VU's address rules reach the channel: a host override names the server, a blocked name and
// a blacklisted address fail connect before any dial.
TEST(GrpcModule, DialerRulesDecideTheAddress) {
  TestGrpcServer server;
  ScriptRun run(R"(
export const options = {
  hosts: { 'grpc.test': '127.0.0.1' }, blockHostnames: ['*.blocked.test'], blacklistIPs: ['10.0.0.0/8'],
};
export default function () {
  client.connect('grpc.test:ADDRESS', { plaintext: true });
  expect('override', client.invoke('/vexa.test.Echo/Unary', { name: 'o' }).message.point.name === 'o');
  const failure = (address) => {
    try { client.connect(address, { plaintext: true, timeout: '2s' }); } catch (e) { return e.message; }
    return '';
  };
  const blocked = failure('api.blocked.test:ADDRESS');
  expect('blocked ' + blocked, blocked.includes('hostname is blocked'));
  const blacklisted = failure('10.1.2.3:ADDRESS');
  expect('blacklisted ' + blacklisted, blacklisted.includes('ip is blacklisted'));
}
)",
                std::to_string(server.port()));
  EXPECT_EQ(run.error, "");
  const auto samples = run.runner.drain("grpc_req_duration");
  ASSERT_EQ(samples.size(), 1U);
  EXPECT_EQ(samples[0].tags.at("url"), "grpc.test:" + std::to_string(server.port()) + "/vexa.test.Echo/Unary");
}

}  // namespace
}  // namespace vexa::js

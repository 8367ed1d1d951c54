#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "debug/debug_session.h"
#include "unit/debug/dap_test_client.h"
#include "unit/debug/debug_test_support.h"

namespace vexa::debug {
namespace {

using testing::DapTestClient;
using testing::RecordingLineLog;

std::shared_ptr<const ValueSnapshot> leaf(std::string text, std::string type) {
  auto value = std::make_shared<ValueSnapshot>();
  value->text = std::move(text);
  value->type = std::move(type);
  return value;
}

// A session in adapter mode on a free loopback port, serving the files of a pretend test in /t.
struct AdapterTest : ::testing::Test {
  void SetUp() override {
    DebugSessionSettings settings;
    settings.dap_address = "127.0.0.1:0";
    settings.script_dir = "/t";
    settings.diagnostics = &log.logger;
    settings.read_source = [](const std::string& path) -> base::Result<std::string> {
      if (path == "/t/main.js") return std::string("export default function () {}\n");
      return base::fail("open " + path + ": no such file or directory");
    };
    auto started = DebugSession::start(std::move(settings));
    ASSERT_TRUE(started) << started.error().message();
    session = *started;
    client = std::make_unique<DapTestClient>(session->server()->listening_address());
    ASSERT_TRUE(client->connected());
    // Events go out only once the server has taken the connection.
    while (!session->server()->client_connected()) std::this_thread::yield();
  }
  void TearDown() override {
    if (session) session->stop();
  }

  // Sends the request and gives the body of its successful response.
  base::OrderedJson call(const std::string& command, const std::string& arguments = "") {
    client->request(command, arguments);
    auto response = client->next("response", command);
    EXPECT_TRUE(response) << response.error().message();
    if (!response) return nullptr;
    EXPECT_TRUE(response->success) << encode_dap_message(*response);
    return response->body.value_or(nullptr);
  }

  // A VU thread that pauses at main.js:12 with a claim and gives the action it was resumed with.
  std::future<ResumeAction> pause_vu(std::uint64_t vu_id, std::vector<VariableSnapshot> variables = {}) {
    session->manager().ensure_vu_state(vu_id);
    return std::async(std::launch::async, [this, vu_id, variables = std::move(variables)] {
      PauseRequest request;
      request.vu_id = vu_id;
      request.file = "main.js";
      request.line = 12;
      request.scope = 1;
      request.variables = variables;
      return session->manager().pause(base::Context::background(), std::move(request));
    });
  }

  RecordingLineLog log;
  std::shared_ptr<DebugSession> session;
  std::unique_ptr<DapTestClient> client;
};

// "initialize" answers the capabilities and then the "initialized" event, numbered 1 and 2.
TEST_F(AdapterTest, InitializeGivesResponseThenEvent) {
  client->request("initialize", "{}");
  auto response = client->read();
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(encode_dap_message(*response),
            R"({"seq":1,"type":"response","command":"initialize","request_seq":1,"success":true,"body":)"
            R"({"supportsConfigurationDoneRequest":true,"supportsFunctionBreakpoints":false}})");
  auto event = client->read();
  ASSERT_TRUE(event);
  EXPECT_EQ(encode_dap_message(*event), R"({"seq":2,"type":"event","event":"initialized"})");
}

// Three requested lines give ids 1, 2, 3, all verified, and reach the manager; "configurationDone"
// gives the ready signal.
TEST_F(AdapterTest, SetBreakpointsAndConfigurationDone) {
  const auto body =
      call("setBreakpoints", R"({"source":{"path":"dir/main.js"},"breakpoints":[{"line":3},{"line":4},{"line":9}]})");
  ASSERT_EQ(body["breakpoints"].size(), 3u);
  for (int index = 0; index < 3; ++index) {
    EXPECT_EQ(body["breakpoints"][index]["id"], index + 1);
    EXPECT_EQ(body["breakpoints"][index]["verified"], true);
  }
  EXPECT_EQ(body["breakpoints"][2].dump(),
            R"({"id":3,"verified":true,"line":9,"source":{"name":"main.js","path":"dir/main.js"}})");
  EXPECT_TRUE(session->manager().is_set("dir/main.js", 9));
  EXPECT_EQ(call("setBreakpoints", R"({"source":{"name":"dir/main.js"}})").dump(), R"({"breakpoints":[]})");
  EXPECT_FALSE(session->manager().has_any_breakpoints());

  EXPECT_FALSE(session->ready().is_given());
  call("configurationDone");
  EXPECT_TRUE(session->ready().is_given());
}

// A paused VU: its stop is announced, its frame, scope and variables are served, "next" resumes it
// alone with a step, and reference numbers then start again at 1.
TEST_F(AdapterTest, StopInspectAndStep) {
  auto object = std::make_shared<ValueSnapshot>();
  object->text = "[object Object]";
  object->type = "Object";
  object->expandable = true;
  object->members = {{"a", leaf("1", "string")}, {"f", leaf("[Function]", "function")}};
  auto paused = pause_vu(1, {{"x", leaf("5", "string")}, {"obj", object}});

  auto stopped = client->next("event", "stopped");
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(stopped->body->dump(), R"({"reason":"breakpoint","threadId":1})");

  EXPECT_EQ(call("threads").dump(), R"({"threads":[{"id":1,"name":"VU #1"}]})");
  EXPECT_EQ(
      call("stackTrace", R"({"threadId":1})").dump(),
      R"({"stackFrames":[{"id":1,"name":"VU #1","source":{"name":"main.js","path":"/t/main.js"},"line":12,"column":0}],"totalFrames":1})");
  EXPECT_EQ(call("stackTrace", R"({"threadId":7})").dump(), R"({"stackFrames":null,"totalFrames":0})");
  EXPECT_EQ(call("scopes", R"({"frameId":1})").dump(),
            R"({"scopes":[{"name":"Local Variables","variablesReference":1,"expensive":false}]})");
  EXPECT_EQ(call("variables", R"({"variablesReference":1})").dump(),
            R"({"variables":[{"name":"x","value":"5","type":"string","variablesReference":0},)"
            R"({"name":"obj","value":"[object Object]","type":"Object","variablesReference":2}]})");
  EXPECT_EQ(call("variables", R"({"variablesReference":2})").dump(),
            R"({"variables":[{"name":"a","value":"1","type":"string","variablesReference":0},)"
            R"({"name":"f","value":"[Function]","type":"function","variablesReference":0}]})");
  EXPECT_EQ(call("variables", R"({"variablesReference":99})").dump(), R"({"variables":null})");

  client->request("next", R"({"threadId":1})");
  auto response = client->next("response", "next");
  ASSERT_TRUE(response);
  EXPECT_FALSE(response->body.has_value());
  auto continued = client->next("event", "continued");
  ASSERT_TRUE(continued);
  EXPECT_GT(continued->seq, response->seq);
  EXPECT_EQ(continued->body->dump(), R"({"threadId":1,"allThreadsContinued":true})");
  EXPECT_EQ(paused.get(), ResumeAction::next_line);
  // The old scope number is gone with the stop it belonged to.
  EXPECT_EQ(call("variables", R"({"variablesReference":1})").dump(), R"({"variables":null})");
  EXPECT_EQ(call("scopes", R"({"frameId":1})")["scopes"][0]["variablesReference"], 1);
}

// "continue" without arguments fails and resumes nothing; with them it resumes every paused VU.
TEST_F(AdapterTest, ContinueNeedsArgumentsAndResumesAll) {
  auto first = pause_vu(1);
  ASSERT_TRUE(client->next("event", "stopped"));
  auto second = pause_vu(2);
  while (!session->manager().vu_state(2)->paused) std::this_thread::yield();

  client->request("continue");
  auto failed = client->next("response", "continue");
  ASSERT_TRUE(failed);
  EXPECT_EQ(encode_dap_message(*failed).find("\"success\""), std::string::npos);
  EXPECT_EQ(failed->message, "invalid continue arguments");
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  EXPECT_EQ(call("continue", R"({"threadId":2})").dump(), R"({"allThreadsContinued":true})");
  EXPECT_EQ(first.get(), ResumeAction::continue_running);
  EXPECT_EQ(second.get(), ResumeAction::continue_running);
}

// Commands outside the table, and the acknowledged ones, succeed with an empty body.
TEST_F(AdapterTest, OtherCommandsSucceedWithEmptyBody) {
  EXPECT_EQ(call("pause", R"({"threadId":1})").dump(), "{}");
  EXPECT_EQ(call("somethingNew").dump(), "{}");
  EXPECT_EQ(call("launch"), nullptr);
  EXPECT_TRUE(log.contains("[vexa-debug] Acknowledged DAP command: pause"));
  EXPECT_TRUE(log.contains("[vexa-debug] Unhandled DAP command: somethingNew"));
}

// Only the test's own files are served.
TEST_F(AdapterTest, SourceServesOnlyTestFiles) {
  EXPECT_EQ(call("source", R"({"source":{"path":"main.js"}})").dump(),
            R"({"content":"export default function () {}\n","mimeType":"text/javascript"})");
  client->request("source", R"({"source":{"path":"/etc/passwd"}})");
  auto refused = client->next("response", "source");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->success);
  EXPECT_EQ(refused->message, "could not read source: /etc/passwd");
}

// "disconnect" gives the ready signal, resumes paused VUs and keeps every later pause from waiting.
TEST_F(AdapterTest, DisconnectResumesAndTurnsTheDebuggerOff) {
  auto paused = pause_vu(1);
  ASSERT_TRUE(client->next("event", "stopped"));
  EXPECT_EQ(call("disconnect"), nullptr);
  EXPECT_EQ(paused.get(), ResumeAction::continue_running);
  EXPECT_TRUE(session->ready().is_given());
  EXPECT_EQ(pause_vu(1).get(), ResumeAction::continue_running);
}

// A client that goes away without "disconnect" counts as one: paused VUs resume and nobody
// waits for the ready signal; no second client is accepted.
TEST_F(AdapterTest, DroppedClientResumesAndNoSecondClient) {
  auto paused = pause_vu(1);
  ASSERT_TRUE(client->next("event", "stopped"));
  client->close();
  EXPECT_EQ(paused.get(), ResumeAction::continue_running);
  EXPECT_TRUE(session->ready().is_given());
  EXPECT_TRUE(log.contains("[vexa-debug] DAP client disconnected"));
  DapTestClient second(session->server()->listening_address());
  EXPECT_FALSE(second.connected());
}

// A malformed frame ends the connection with a logged read error, and counts as a disconnect.
TEST_F(AdapterTest, MalformedFrameEndsTheConnection) {
  client->send_raw("content-length: 2\r\n\r\n{}");
  auto message = client->read();
  EXPECT_FALSE(message);
  EXPECT_TRUE(client->reached_end());
  session->stop();
  EXPECT_TRUE(log.contains("[vexa-debug] DAP read error: missing Content-Length header"));
  EXPECT_TRUE(session->manager().is_disconnected());
}

// A VU registered before any client connects is still listed; its event fails as logged.
TEST(DapServerTest, EventsBeforeAClientAreLoggedFailures) {
  RecordingLineLog log;
  DebugSessionSettings settings;
  settings.dap_address = ":0";
  settings.diagnostics = &log.logger;
  auto session = DebugSession::start(std::move(settings));
  ASSERT_TRUE(session) << session.error().message();
  // An empty host listens on loopback only.
  EXPECT_TRUE((*session)->server()->listening_address().starts_with("127.0.0.1:"));
  (*session)->manager().ensure_vu_state(0);
  EXPECT_TRUE(log.contains("[vexa-debug] Failed to send thread event: no DAP connection"));
  DapTestClient client((*session)->server()->listening_address());
  ASSERT_TRUE(client.connected());
  client.request("threads");
  auto threads = client.next("response", "threads");
  ASSERT_TRUE(threads) << threads.error().message();
  EXPECT_EQ(threads->body->dump(), R"({"threads":[{"id":0,"name":"VU #0"}]})");
}

// An address that cannot be listened on is the start's error.
TEST(DapServerTest, ListenFailureIsAnError) {
  RecordingLineLog log;
  DebugSessionSettings first_settings;
  first_settings.dap_address = "127.0.0.1:0";
  first_settings.diagnostics = &log.logger;
  auto first = DebugSession::start(std::move(first_settings));
  ASSERT_TRUE(first);
  for (const std::string& address :
       {(*first)->server()->listening_address(), std::string("127.0.0.1"), std::string("127.0.0.1:notaport")}) {
    DebugSessionSettings settings;
    settings.dap_address = address;
    settings.diagnostics = &log.logger;
    auto second = DebugSession::start(std::move(settings));
    ASSERT_FALSE(second) << address;
    EXPECT_TRUE(second.error().message().starts_with("DAP server listen error: ")) << second.error().message();
  }
}

}  // namespace
}  // namespace vexa::debug

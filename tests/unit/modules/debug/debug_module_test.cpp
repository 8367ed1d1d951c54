/*
 * Runs small scripts against a debug module wired to test streams and checks both ways it can
 * work: prompts and JSON lines on the error output when no adapter address is given, and a debug
 * adapter session when one is. Building a DebugScriptRunner loads the script, so top-level calls
 * have already run, or left init_error, when the constructor returns. Tests that need a pause run
 * the iteration on a second thread, while the test thread watches the output or the adapter's
 * events and decides when the VU may go on.
 */
#include "js/modules/debug/debug_module.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "debug/debug_session.h"
#include "js/engine/module_registry.h"
#include "js/run/script_runner.h"
#include "log/redaction_hook.h"
#include "metrics/builtin_metrics.h"
#include "metrics/registry.h"
#include "scheduler/test_status.h"
#include "unit/debug/dap_test_client.h"
#include "unit/debug/debug_test_support.h"
#include "unit/js/run/bundle_test_support.h"
#include "unit/js/run/script_module_fixture.h"

namespace vexa::js::modules {
namespace {

using debug::testing::DapTestClient;
using debug::testing::RecordingLineLog;

// A script runner whose only host module is a debug module with test streams; VEXA_DEBUG_DAP is
// the given address, or unset.
struct DebugScriptRunner {
  // The resolver and pre_init must be in files.settings before Bundle::create reads it. Many
  // settings are raw pointers to members, so the object has to stay where it was built; the
  // declared destructor and the unique_ptr member leave it neither copyable nor movable.
  DebugScriptRunner(const std::string& script, std::optional<std::string> dap_address, std::size_t workers = 1)
      : files{{"/t/main.js", script}}, builtin(metrics::register_builtin_metrics(registry)) {
    redaction->add_secret("hunter2");
    DebugModuleSettings settings;
    settings.input = std::make_shared<debug::ChannelLineSource>(input);
    settings.error_output = output;
    settings.diagnostics = &log.logger;
    settings.redaction = redaction;
    module = std::make_shared<DebugModule>(std::move(settings));
    files.settings.resolver =
        std::make_shared<ModuleResolver>(files.logger, loader_source_access(files.logger, files.settings.file_systems),
                                         host_modules({{"vexa/x/debug", module}}), "file:///t/",
                                         loader_source_map_loader(files.logger, files.settings.file_systems));
    pre_init.registry = &registry;
    pre_init.builtin_metrics = &builtin;
    pre_init.logger = &files.logger;
    pre_init.test_status = &test_status;
    // The address is captured by value because pre_init keeps this function after the
    // constructor's parameter is gone. Other names read as unset, whatever the machine's
    // environment holds.
    pre_init.lookup_environment = [dap_address](const std::string& name) -> std::optional<std::string> {
      if (name == "VEXA_DEBUG_DAP") return dap_address;
      return std::nullopt;
    };
    files.settings.pre_init_state = &pre_init;
    auto bundle = Bundle::create(files.settings);
    // A script that throws at its top level ends here, with runner still null. Tests therefore
    // check init_error before calling new_vu, which dereferences runner.
    if (!bundle) {
      init_error = bundle.error();
      return;
    }
    ScriptRunnerSettings runner_settings;
    runner_settings.bundle = std::move(*bundle);
    runner_settings.logger = &files.logger;
    runner_settings.registry = &registry;
    runner_settings.builtin_metrics = &builtin;
    runner_settings.test_status = &test_status;
    runner_settings.worker_count = workers;
    auto made = ScriptRunner::create(std::move(runner_settings));
    EXPECT_TRUE(made);
    if (made) runner = std::move(*made);
  }
  ~DebugScriptRunner() {
    // Paused VUs must be let go before the workers stop.
    if (auto session = module->session()) session->stop();
    runner.reset();
  }

  std::shared_ptr<scheduler::InitializedVu> new_vu(std::uint64_t id) {
    auto vu = runner->new_vu(base::Context::background(), id, id, samples);
    EXPECT_TRUE(vu) << (vu ? "" : vu.error().message());
    return vu ? *vu : nullptr;
  }

  // Runs one iteration of the VU on another thread; the future holds its error, if any.
  std::future<std::optional<base::Error>> iterate(std::shared_ptr<scheduler::InitializedVu> vu) {
    // std::launch::async forces a real thread; a deferred task would not start until get(), and
    // the tests wait for the iteration's output before they call that. The lambda holds its own
    // shared_ptr, so the VU lives until the iteration ends.
    return std::async(std::launch::async, [vu] { return testing::run_iterations(*vu, 1).at(0); });
  }

  // Polls all output collected so far, with no time limit. Text from an earlier prompt would match
  // at once, so search for something not printed before.
  void wait_for_output(std::string_view text) {
    while (output->text().find(text) == std::string::npos) std::this_thread::yield();
  }

  RecordingLineLog log;
  base::Channel<std::string> input{10};
  std::shared_ptr<debug::RecordingOutput> output = std::make_shared<debug::RecordingOutput>();
  std::shared_ptr<log::RedactionHook> redaction = std::make_shared<log::RedactionHook>();
  std::shared_ptr<DebugModule> module;
  testing::TestFiles files;
  metrics::Registry registry;
  // Initialised from registry, so it must stay declared after it: members are constructed in
  // declaration order.
  metrics::BuiltinMetrics builtin;
  scheduler::TestStatus test_status;
  TestPreInitState pre_init;
  metrics::SampleQueue samples{100000};
  std::optional<base::Error> init_error;
  std::unique_ptr<ScriptRunner> runner;
};

// Without an IDE each capture is one sorted JSON line on standard error, after the value rules;
// a NaN gives the serialize-error line instead, and registered secrets are hidden.
TEST(DebugModuleTest, CaptureLinesFollowTheValueRules) {
  // All captures stand at the top level, so they run while the constructor loads the script; no VU
  // is made, and the lines carry vu 0.
  DebugScriptRunner run(R"(
import { capture } from 'vexa/x/debug';
const at = (name) => ({ name, scope: 0, line: 1, col: 2, file: 'main.js' });
capture(at('deep'), { a: { b: { c: { d: 1 } } } });
const self = { name: 'me' }; self.self = self;
capture(at('cycle'), self);
const shared = { v: 1 };
capture(at('twice'), { left: shared, right: [shared] });
capture(at('fn'), () => 1);
capture(at('none'), undefined);
capture(at('buffer'), new ArrayBuffer(8));
let thrown; try { null.x; } catch (e) { thrown = e; }
capture(at('error'), thrown);
capture(at('nan'), { n: NaN });
capture(at('html'), '<a & b>');
capture(at('list'), [1, 'two', 2.5, true, null]);
capture(at('pw'), { password: 'hunter2' });
export default function () {}
)",
                        std::nullopt);
  ASSERT_FALSE(run.init_error) << run.init_error->message();
  const std::string prefix = R"({"col":2,"file":"main.js","line":1,"name":")";
  auto line = [&](std::string name, std::string value) {
    return prefix + name + R"(","type":"capture","value":)" + value + R"(,"vu":0})" + "\n";
  };
  // Comparing the whole text also fixes the order of the lines and rules out extra ones. In 'deep'
  // the objects under a and b are written out and the one under c becomes [MaxDepth]. An object
  // met again inside itself is [Circular], while 'twice' shows that one shared by two branches is
  // written in full both times. The 'error' text contains a parenthesis followed by a quote, which
  // would end a raw string without the json delimiter.
  EXPECT_EQ(run.output->text(),
            line("deep", R"({"a":{"b":{"c":"[MaxDepth]"}}})") + line("cycle", R"({"name":"me","self":"[Circular]"})") +
                line("twice", R"({"left":{"v":1},"right":[{"v":1}]})") + line("fn", R"("[Function]")") +
                line("none", "null") + line("buffer", R"({"byteLength":8,"type":"ArrayBuffer"})") +
                line("error", R"json({"error":"TypeError: Cannot read properties of null (reading 'x')"})json") +
                "[vexa-debug] serialize error: json: unsupported value: NaN\n" +
                line("html", R"("\u003ca \u0026 b\u003e")") + line("list", R"([1,"two",2.5,true,null])") +
                line("pw", R"({"password":"***SECRET_REDACTED***"})"));
}

// Without an IDE `line` never pauses; `breakpoint` prompts and parks its VU (the worker runs
// another VU meanwhile) until one input line resumes every paused VU.
TEST(DebugModuleTest, StandardInputBreakpointParksUntilALine) {
  DebugScriptRunner run(R"(
import { line, breakpoint } from 'vexa/x/debug';
export default function () {
  line({ line: 3, file: 'main.js', scope: 0 });
  if (__VU === 1) breakpoint({ line: 4, file: 'main.js', scope: 0 });
}
)",
                        std::nullopt, 1);
  ASSERT_FALSE(run.init_error) << run.init_error->message();
  auto first = run.new_vu(1);
  auto second = run.new_vu(2);
  auto paused = run.iterate(first);
  // The prompt is the sign that VU 1 has reached its breakpoint; starting the second VU earlier
  // would not prove that it can run beside a paused one.
  run.wait_for_output("[vexa-debug] Breakpoint hit at main.js:4 (VU #1). Press Enter to continue...\n");
  // The only worker is free: the second VU's iteration runs to its end.
  EXPECT_EQ(testing::run_iterations(*second, 1).at(0), std::nullopt);
  // A zero wait just polls: timeout means the first iteration is still unfinished after the second
  // has ended. This has to be checked before the line is sent.
  EXPECT_EQ(paused.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  run.input.send("");
  EXPECT_EQ(paused.get(), std::nullopt);
  EXPECT_NE(run.output->text().find("[vexa-debug] Resuming all paused VUs...\n"), std::string::npos);
}

// When standard input ends nothing could resume a pause: the paused VU runs on and later
// breakpoints print their prompt without waiting, so a run with closed input never hangs.
TEST(DebugModuleTest, EndOfStandardInputLetsEveryVuRunOn) {
  DebugScriptRunner run(R"(
import { breakpoint } from 'vexa/x/debug';
export default function () { breakpoint({ line: 3, file: 'main.js', scope: 0 }); }
)",
                        std::nullopt, 1);
  ASSERT_FALSE(run.init_error) << run.init_error->message();
  auto vu = run.new_vu(1);
  auto paused = run.iterate(vu);
  run.wait_for_output("Press Enter to continue...\n");
  // Closing after the prompt was seen makes the end of input meet a VU already at its breakpoint,
  // not one yet to arrive.
  run.input.close();
  EXPECT_EQ(paused.get(), std::nullopt);
  // Runs on the test thread once get() has shown that the first iteration is over. Two more
  // breakpoints are hit here; if either waited, this call would not return.
  for (const auto& error : testing::run_iterations(*vu, 2)) EXPECT_EQ(error, std::nullopt);
}

// With an IDE: a breakpoint stops the VU with a "stopped" event, its captured variables are
// served (secrets hidden), "next" stops it at the following line, "continue" lets it finish.
TEST(DebugModuleTest, AdapterStopsInspectsStepsAndContinues) {
  DebugScriptRunner run(R"(
import { line, capture, enterScope } from 'vexa/x/debug';
export default function () {
  enterScope(1, 0);
  line({ line: 3, file: 'main.js', scope: 1 });
  const user = { name: 'ann', password: 'hunter2', tags: ['a'] };
  capture({ name: 'user', scope: 1, line: 4, col: 9, file: 'main.js' }, user);
  line({ line: 5, file: 'main.js', scope: 1 });
  line({ line: 6, file: 'main.js', scope: 1 });
}
)",
                        "127.0.0.1:0");
  ASSERT_FALSE(run.init_error) << run.init_error->message();
  auto session = run.module->session();
  ASSERT_NE(session, nullptr);
  // Port 0 lets the system choose a free port, so the real address has to be asked from the
  // server.
  DapTestClient ide(session->server()->listening_address());
  ASSERT_TRUE(ide.connected());
  // Sends a request and takes the response to the same command; a missing body becomes JSON null.
  // Failure is recorded with EXPECT because ASSERT cannot be used in a lambda that returns a
  // value.
  auto call = [&](const std::string& command, const std::string& arguments) {
    ide.request(command, arguments);
    auto response = ide.next("response", command);
    EXPECT_TRUE(response) << response.error().message();
    return response ? response->body.value_or(nullptr) : base::OrderedJson();
  };
  call("setBreakpoints", R"({"source":{"path":"main.js"},"breakpoints":[{"line":5}]})");
  call("configurationDone", "{}");

  auto vu = run.new_vu(1);
  auto iteration = run.iterate(vu);
  auto stopped = ide.next("event", "stopped");
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(stopped->body->dump(), R"({"reason":"breakpoint","threadId":1})");
  EXPECT_EQ(call("stackTrace", R"({"threadId":1})")["stackFrames"][0]["line"], 5);
  // References are followed from answer to answer: the scope's reference leads to user, and user's
  // own reference leads to its members.
  const auto reference = call("scopes", R"({"frameId":1})")["scopes"][0]["variablesReference"];
  const auto variables = call("variables", R"({"variablesReference":)" + reference.dump() + "}");
  ASSERT_EQ(variables["variables"].size(), 1u);
  EXPECT_EQ(variables["variables"][0]["name"], "user");
  EXPECT_EQ(variables["variables"][0]["type"], "Object");
  const auto members =
      call("variables", R"({"variablesReference":)" + variables["variables"][0]["variablesReference"].dump() + "}");
  // A reference of 0 marks a value without children, while the array gets one of its own. The
  // exact text also fixes the number 3, so a change in how references are handed out shows up
  // here.
  EXPECT_EQ(members["variables"].dump(),
            R"([{"name":"name","value":"ann","type":"string","variablesReference":0},)"
            R"({"name":"password","value":"***SECRET_REDACTED***","type":"string","variablesReference":0},)"
            R"({"name":"tags","value":"a","type":"Array","variablesReference":3}])");

  call("next", R"({"threadId":1})");
  ASSERT_TRUE(ide.next("event", "continued"));
  auto stepped = ide.next("event", "stopped");
  ASSERT_TRUE(stepped) << stepped.error().message();
  EXPECT_EQ(call("stackTrace", R"({"threadId":1})")["stackFrames"][0]["line"], 6);
  call("continue", R"({"threadId":1})");
  EXPECT_EQ(iteration.get(), std::nullopt);
  EXPECT_TRUE(
      run.log.contains("[vexa-debug] VU#1 line=5 file=main.js scope=1 isStepping=false isPrimary=true "
                       "isSecondary=false steppingOver=false"));
}

// An adapter address that cannot be listened on fails the first debug call, so the run ends
// with the error instead of waiting for an IDE.
TEST(DebugModuleTest, ListenFailureFailsTheScript) {
  DebugScriptRunner run(R"(
import { line } from 'vexa/x/debug';
line({ line: 3, file: 'main.js', scope: 0 });
export default function () {}
)",
                        "127.0.0.1:notaport");
  ASSERT_TRUE(run.init_error);
  EXPECT_NE(run.init_error->message().find("DAP server listen error"), std::string::npos) << run.init_error->message();
}

}  // namespace
}  // namespace vexa::js::modules

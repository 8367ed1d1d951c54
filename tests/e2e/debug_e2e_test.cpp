/*
 * Tests breakpoints in a running script twice, over a debug adapter connection and at a terminal.
 * In the first test responses and events share one connection, so a helper sets events aside while
 * it waits for a response, and the later wait looks through those before it reads on. In the
 * second, tmux supplies the terminal: the test reads the pane, types through send-keys and learns
 * from a marker file that the process has ended.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.h"
#include "e2e/e2e_support.h"
#include "unit/debug/dap_test_client.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* k_debugged_script = R"(
import { line, breakpoint } from 'vexa/x/debug';
export const options = { vus: 2, iterations: 4 };
export default function () {
  line({ line: 5, file: 'debugged.js', scope: 0 });
  breakpoint({ line: 6, file: 'debugged.js', scope: 0 });
  line({ line: 7, file: 'debugged.js', scope: 0 });
}
)";

// An IDE attaches to the running binary: its breakpoint stops a VU, the VUs are its threads, and
// disconnecting lets the run finish with exit code 0.
TEST(DebugEndToEnd, IdeStopsAtABreakpointAndDisconnectEndsTheRun) {
  TemporaryDirectory directory;
  const std::string script = directory.write("debugged.js", k_debugged_script);
  const std::string address = "127.0.0.1:" + std::to_string(free_port());
  RunningVexa vexa({"run", "--quiet", "--no-usage-report", script}, directory.path(), {{"VEXA_DEBUG_DAP", address}});

  // Each attempt makes a new client, as the binary may not listen yet when the first one tries.
  std::unique_ptr<debug::testing::DapTestClient> ide;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    ide = std::make_unique<debug::testing::DapTestClient>(address);
    if (ide->connected()) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(ide && ide->connected()) << "nothing listened on " << address;
  // Events may come between a request and its response (a VU can stop before the answer to
  // "configurationDone" is written): they are kept for the test to look at.
  std::vector<debug::DapMessage> events;
  // Sends one request and reads until the response with the same command name. Other responses are
  // dropped, so requests must go out one at a time.
  auto call = [&](const std::string& command, const std::string& arguments) {
    ide->request(command, arguments);
    while (true) {
      auto message = ide->read();
      // EXPECT and a return, because ASSERT needs a function that returns void and this lambda
      // returns JSON.
      EXPECT_TRUE(message) << command << ": " << message.error().message();
      if (!message) return base::OrderedJson();
      if (message->type == "response" && message->command == command) return message->body.value_or(nullptr);
      if (message->type == "event") events.push_back(*message);
    }
  };
  auto stopped_seen = [&] {
    for (const auto& event : events) {
      if (event.event == "stopped") return true;
    }
    return false;
  };
  call("initialize", R"({"adapterID":"vexa"})");
  call("setBreakpoints", R"({"source":{"path":"debugged.js"},"breakpoints":[{"line":7}]})");
  // Nothing runs past its first debug call before the IDE is configured.
  EXPECT_FALSE(vexa.has_exited());
  call("configurationDone", "{}");
  // Looks at the kept events before reading: if the stop came ahead of the answer above, another
  // read could wait for an event that never comes.
  while (!stopped_seen()) {
    auto message = ide->read();
    ASSERT_TRUE(message) << "no stopped event: " << message.error().message();
    if (message->type == "event") events.push_back(*message);
  }
  const auto threads = call("threads", "{}")["threads"];
  EXPECT_GE(threads.size(), 1U) << threads.dump();
  // A VU is still stopped here, so the run can finish only if disconnecting releases it.
  call("disconnect", "{}");
  const Finished finished = vexa.wait(60s);
  EXPECT_EQ(finished.exit_status, 0) << finished.stderr_text;
}

// Standard-input mode as a person uses it in a terminal: the breakpoint prints its prompt and
// Enter resumes the run.
TEST(DebugEndToEnd, EnterResumesABreakpointInTmux) {
  if (run_vexa({"--version"}, std::filesystem::temp_directory_path()).exit_status != 0) GTEST_SKIP();
  // Bounds each tmux command, so that one that hangs cannot block the test.
  base::ChildOptions quick;
  quick.timeout = 10s;
  auto tmux_version = base::run_child_process({"tmux", "-V"}, "", quick);
  if (!tmux_version || tmux_version->exit_status != 0)
    GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
  TemporaryDirectory directory;
  const std::string script = directory.write("paused.js", R"(
import { breakpoint } from 'vexa/x/debug';
export const options = { vus: 1, iterations: 1 };
export default function () { breakpoint({ line: 4, file: 'paused.js', scope: 0 }); console.log('after the breakpoint'); }
)");
  const std::string marker = (directory.path() / "done").string();
  // A socket named after the process id gives this test its own tmux server, so kill-server below
  // leaves the user's sessions alone.
  const std::string socket = "vexa-debug-e2e-" + std::to_string(::getpid());
  // The semicolons run touch whatever the exit status, so the marker shows that the process ended,
  // not that it succeeded. The sleep keeps the pane open, since tmux closes it with its command
  // and the output would be lost.
  const std::string command =
      std::string(VEXA_BINARY) + " run --quiet --no-usage-report " + script + "; touch " + marker + "; sleep 60";
  // Returns an empty string when the command could not be run, which the polling below treats as
  // no prompt yet.
  auto tmux = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"tmux", "-L", socket});
    auto result = base::run_child_process(arguments, "", quick);
    return result ? result->stdout_text : std::string();
  };
  // A detached session has no terminal to take its size from. The 78 characters of the expected
  // prompt fit into 120 columns; a wrapped line would not be found as one string.
  tmux({"new-session", "-d", "-x", "120", "-y", "40", "-s", "debug", command});
  auto pane = [&] { return tmux({"capture-pane", "-p", "-t", "debug"}); };
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (pane().find("Press Enter to continue...") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  const std::string prompted = pane();
  EXPECT_NE(prompted.find("[vexa-debug] Breakpoint hit at paused.js:4 (VU #1). Press Enter to continue..."),
            std::string::npos)
      << prompted;
  // The script logs this right after the breakpoint call, so its absence shows that the VU is
  // held.
  EXPECT_EQ(prompted.find("after the breakpoint"), std::string::npos) << prompted;
  tmux({"send-keys", "-t", "debug", "Enter"});
  // A fresh 30s, as the wait for the prompt may have used up the first.
  deadline = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  const std::string finished = pane();
  // After the last capture, which needs the server, and before the assertion, which would return
  // and leave the server running.
  tmux({"kill-server"});
  ASSERT_TRUE(std::filesystem::exists(marker)) << finished;
  EXPECT_NE(finished.find("[vexa-debug] Resuming all paused VUs..."), std::string::npos) << finished;
  EXPECT_NE(finished.find("after the breakpoint"), std::string::npos) << finished;
}

}  // namespace
}  // namespace vexa::e2e

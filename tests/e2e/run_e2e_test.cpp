/*
 * Runs the vexa program on small scripts and judges it only from outside, by exit status, captured
 * output, HTTP answers and elapsed time. Each test writes its script into a temporary directory
 * and passes that directory to the run. Tests that need just the result call run_vexa, which hands
 * back a Finished; those that must act or take the time during a run hold a RunningVexa and call
 * wait for the same kind of result. The control API tells the interrupt test when the run is far
 * enough along to be signalled.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "e2e_support.h"
#include "support/http_fixture_server.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

// Looks for the ESC byte (0x1b) that begins terminal colour and cursor sequences, so one search
// covers them all; an empty text gives false.
bool has_escape_codes(const std::string& text) { return text.find('\x1b') != std::string::npos; }

// One row of the ExitCodes table. The flags are put in front of the script path, and
// expected_stderr is a substring to find, not the whole output.
struct ExitCase {
  std::string name;
  std::string script;
  std::vector<std::string> flags;
  int exit_status;
  std::string expected_stderr;
};

// Each way a run can end gives its exit code and names the cause; piped output has no escape codes.
TEST(RunEndToEnd, ExitCodes) {
  // The threshold rows follow from their numbers. In the clean row all three checks pass, so the
  // rate is 1 and the exit code 0; 'is two' compares 1 with 2, so the rate is 0 and the code 99.
  // Four iterations each add 1 to items, and 4 breaks count<3, again giving 99.
  const std::vector<ExitCase> cases{
      {"clean",
       "import { check, sleep } from 'vexa';\n"
       "export const options = { iterations: 3, thresholds: { checks: ['rate==1'] } };\n"
       "export default function () { check(1, { 'is one': (v) => v === 1 }); sleep(0.01); }\n",
       {},
       0,
       ""},
      {"thresholds crossed",
       "import { check } from 'vexa';\n"
       "export const options = { iterations: 2, thresholds: { checks: ['rate==1'] } };\n"
       "export default function () { check(1, { 'is two': (v) => v === 2 }); }\n",
       {},
       99,
       "thresholds on metrics 'checks' have been crossed"},
      {"custom metric threshold crossed",
       "import { Counter } from 'vexa/metrics';\n"
       "const items = new Counter('items');\n"
       "export const options = { iterations: 4, thresholds: { items: ['count<3'] } };\n"
       "export default function () { items.add(1); }\n",
       {},
       99,
       "thresholds on metrics 'items' have been crossed"},
      {"invalid threshold",
       "export const options = { iterations: 1, thresholds: { checks: ['rate=!=1'] } };\n"
       "export default function () {}\n",
       {},
       104,
       ""},
      {"invalid option value", "export default function () {}\n", {"--vus", "-3", "--iterations", "1"}, 104, ""},
      {"exception in init",
       "throw new Error('broken at start');\nexport default function () {}\n",
       {},
       107,
       "broken at start"},
  };
  TemporaryDirectory directory;
  for (const auto& test : cases) {
    // The rows share one file name. That works because run_vexa returns only once it has an exit
    // status, so no earlier run still needs the file.
    const std::string script = directory.write("script.js", test.script);
    std::vector<std::string> arguments{"run", "--quiet", "--no-usage-report", script};
    // end() - 1 points at the script path, so the flags land before it and the path stays last:
    // run --quiet --no-usage-report --vus -3 --iterations 1 script.js.
    arguments.insert(arguments.end() - 1, test.flags.begin(), test.flags.end());
    const Finished finished = run_vexa(arguments, directory.path());
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the row's name in
    // the message tells which one failed.
    EXPECT_EQ(finished.exit_status, test.exit_status) << test.name << "\n" << finished.stderr_text;
    EXPECT_NE(finished.stderr_text.find(test.expected_stderr), std::string::npos) << test.name << "\n"
                                                                                  << finished.stderr_text;
    EXPECT_FALSE(has_escape_codes(finished.stdout_text)) << test.name;
    EXPECT_FALSE(has_escape_codes(finished.stderr_text)) << test.name;
  }
}

// The script's own abort (108) and failure mark (110) need the execution module.
TEST(RunEndToEnd, ScriptAbortAndFailMark) {
  TemporaryDirectory directory;
  const std::string probe =
      directory.write("probe.js", "import exec from 'vexa/execution';\nexport default function () {}\n");
  // The probe only imports the module. The one-iteration run starts only if inspect did not
  // mention the module on standard error, and a nonzero exit from that run skips the test too.
  if (run_vexa({"inspect", probe}, directory.path()).stderr_text.find("vexa/execution") != std::string::npos ||
      run_vexa({"run", "-q", "--no-usage-report", "-i", "1", probe}, directory.path()).exit_status != 0) {
    GTEST_SKIP() << "the vexa/execution module is not built yet";
  }
  const std::string aborting =
      directory.write("abort.js",
                      "import exec from 'vexa/execution';\nexport const options = { iterations: 5 };\n"
                      "export default function () { exec.test.abort('enough'); }\n");
  const Finished aborted = run_vexa({"run", "-q", "--no-usage-report", aborting}, directory.path());
  EXPECT_EQ(aborted.exit_status, 108) << aborted.stderr_text;
  const std::string failing =
      directory.write("fail.js",
                      "import exec from 'vexa/execution';\nexport const options = { iterations: 1 };\n"
                      "export default function () { exec.test.fail('marked'); }\n");
  const Finished marked = run_vexa({"run", "-q", "--no-usage-report", failing}, directory.path());
  EXPECT_EQ(marked.exit_status, 110) << marked.stderr_text;
}

// Without --quiet the execution description and the summary reach piped standard output without colours.
TEST(RunEndToEnd, PlainOutputWhenPiped) {
  TemporaryDirectory directory;
  const std::string script =
      directory.write("script.js",
                      "import { check } from 'vexa';\nexport const options = { iterations: 2 };\n"
                      "export default function () { check(true, { ok: (v) => v }); }\n");
  // The empty flag list shows that piping alone turns colours off; the second pass checks that
  // --no-color changes nothing in the result.
  for (const auto& flags : std::vector<std::vector<std::string>>{{}, {"--no-color"}}) {
    std::vector<std::string> arguments{"run", "--no-usage-report"};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    arguments.push_back(script);
    const Finished finished = run_vexa(arguments, directory.path());
    EXPECT_EQ(finished.exit_status, 0) << finished.stderr_text;
    EXPECT_NE(finished.stdout_text.find("     execution: local"), std::string::npos) << finished.stdout_text;
    EXPECT_NE(finished.stdout_text.find("checks"), std::string::npos) << finished.stdout_text;
    EXPECT_FALSE(has_escape_codes(finished.stdout_text)) << finished.stdout_text;
    EXPECT_FALSE(has_escape_codes(finished.stderr_text)) << finished.stderr_text;
  }
}

// One interrupt stops a running test gracefully with exit code 105; the summary is still printed.
TEST(RunEndToEnd, InterruptStopsGracefully) {
  TemporaryDirectory directory;
  const std::string script =
      directory.write("script.js",
                      "import { sleep } from 'vexa';\nexport const options = { vus: 2, duration: '60s' };\n"
                      "export default function () { sleep(0.05); }\n");
  // The port is picked before the start because both the --address flag and the polled URL need
  // it.
  const int port = free_port();
  RunningVexa running({"run", "--no-usage-report", "--address", "127.0.0.1:" + std::to_string(port), script},
                      directory.path());
  // Interrupt once iterations have finished, so the summary has figures to show.
  const std::string iterations_url = "http://127.0.0.1:" + std::to_string(port) + "/v1/metrics/iterations";
  bool iterations_seen = false;
  // Polling also stops once the process has exited, so a run that dies early fails the assertion
  // below without using up the attempts.
  for (int attempt = 0; attempt < 600 && !iterations_seen && !running.has_exited(); ++attempt) {
    auto answer = wait_for_answer(iterations_url, 1s);
    iterations_seen = answer && answer->status == 200;
  }
  // Ends the test here if no iteration was seen, as the checks after the signal would then prove
  // nothing.
  ASSERT_TRUE(iterations_seen);
  running.send_signal(SIGINT);
  const Finished finished = running.wait();
  EXPECT_EQ(finished.exit_status, 105) << finished.stderr_text;
  EXPECT_NE(finished.stderr_text.find("received a 'interrupt' signal"), std::string::npos) << finished.stderr_text;
  EXPECT_NE(finished.stdout_text.find("iterations"), std::string::npos) << finished.stdout_text;
}

// A run whose VUs keep connections alive ends with its scenario: the idle connections and curl's
// timers left on the workers' loops do not hold the process until they expire.
TEST(RunEndToEnd, EndsPromptlyWithKeptAliveConnections) {
  // Declared before the run, so it is destroyed after it and can answer requests for as long as
  // the run lasts.
  test_support::HttpFixtureServer server;
  server.respond("/", {.body = "ok"});
  TemporaryDirectory directory;
  const std::string script =
      directory.write("script.js",
                      "import http from 'vexa/http';\nexport const options = { vus: 4, duration: '1s' };\n"
                      "export default function () { http.get(__ENV.TARGET); }\n");
  RunningVexa running({"run", "--no-usage-report", "-q", "-e", "TARGET=" + server.base_url() + "/", script},
                      directory.path());
  const auto started = std::chrono::steady_clock::now();
  // The 20 s limit lies above the 15 s checked below, so a run that takes 17 s can still finish
  // and be reported as too slow.
  const Finished finished = running.wait(20s);
  EXPECT_EQ(finished.exit_status, 0) << finished.stderr_text;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  // With four VUs, a fifth request means that at least one VU made a second one, which is when a
  // kept connection can be used again.
  EXPECT_GT(server.requests().size(), 4u);
}

}  // namespace
}  // namespace vexa::e2e

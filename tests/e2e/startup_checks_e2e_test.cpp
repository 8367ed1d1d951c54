#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "e2e_support.h"
#include "support/self_signed_certificate.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* k_one_iteration = "export const options = { iterations: 1 };\nexport default function () {}\n";

// A script whose options offer a client certificate with an encrypted key and the given password.
std::string client_certificate_script(const std::string& password) {
  static const auto authority = test_support::make_certificate_authority();
  static const auto client = test_support::make_client_certificate(authority, "client");
  static const std::string encrypted = test_support::encrypt_private_key(client.private_key_pem, "right horse");
  const nlohmann::json tls_auth =
      nlohmann::json::array({{{"cert", client.certificate_pem}, {"key", encrypted}, {"password", password}}});
  return "export const options = { iterations: 1, tlsAuth: " + tls_auth.dump() + " };\nexport default function () {}\n";
}

// Waits until the run's control API reports finished iterations: the VUs run and the signal trap
// is in place by then.
bool wait_for_iterations(RunningVexa& running, int port) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/metrics/iterations";
  for (int attempt = 0; attempt < 600 && !running.has_exited(); ++attempt) {
    auto answer = wait_for_answer(url, 1s);
    if (answer && answer->status == 200) return true;
  }
  return false;
}

// Settings that a run would only find wrong at first use, and options this build cannot serve
// yet, end the run before it starts with exit code 104 and one clear message.
TEST(StartupChecksEndToEnd, RefusedBeforeTheTestStarts) {
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::map<std::string, std::string> environment;
    std::string script;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"dns flag", {"--dns", "ttl=abc"}, {}, k_one_iteration, "invalid \\\"dns\\\" option: invalid DNS TTL: abc"},
      {"dns environment", {}, {{"VEXA_DNS", "ttl=-5s"}}, k_one_iteration, "invalid DNS TTL: -5s"},
      {"key password",
       {},
       {},
       client_certificate_script("wrong horse"),
       "tlsAuth entry 1: failed to parse TLS client key: the password does not decrypt the key"},
      {"debug adapter address",
       {},
       {{"VEXA_DEBUG_DAP", "localhost"}},
       k_one_iteration,
       "invalid VEXA_DEBUG_DAP: address localhost: missing port in address"},
      {"traces flag",
       {"--traces-output", "otel"},
       {},
       k_one_iteration,
       "the traces output \\\"otel\\\" is not available in this build yet"},
      {"traces environment",
       {},
       {{"VEXA_TRACES_OUTPUT", "otel=http://127.0.0.1:4318/v1/traces"}},
       k_one_iteration,
       "is not available in this build yet"},
      {"unknown secret source type",
       {"--secret-source", "nosuch=x"},
       {},
       k_one_iteration,
       "no secret source for type \\\"nosuch\\\" for configuration \\\"nosuch=x\\\""},
      {"missing secrets file from the environment",
       {},
       {{"VEXA_SECRET_SOURCE", "file=missing-secrets.txt"}},
       k_one_iteration,
       "missing-secrets.txt: no such file or directory"},
  };
  for (const Case& c : cases) {
    TemporaryDirectory directory;
    const std::string script = directory.write("script.js", c.script);
    std::vector<std::string> arguments{"run", "--no-usage-report"};
    arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
    arguments.push_back(script);
    const Finished finished = run_vexa(arguments, directory.path(), c.environment);
    EXPECT_EQ(finished.exit_status, 104) << c.name << "\n" << finished.stderr_text;
    EXPECT_NE(finished.stderr_text.find(c.message), std::string::npos) << c.name << "\n" << finished.stderr_text;
    // Refused at start: no scenario ran, and the problem is reported once.
    EXPECT_EQ(finished.stdout_text.find("scenarios:"), std::string::npos) << c.name << "\n" << finished.stdout_text;
    EXPECT_EQ(finished.stderr_text.find(c.message), finished.stderr_text.rfind(c.message)) << c.name;
    EXPECT_EQ(finished.stderr_text.find("s3cr3t"), std::string::npos) << c.name << "\n" << finished.stderr_text;
  }
}

// Good values of the same settings run the test to its clean end.
TEST(StartupChecksEndToEnd, GoodSettingsRun) {
  TemporaryDirectory directory;
  const std::string script = directory.write("script.js", client_certificate_script("right horse"));
  const Finished finished =
      run_vexa({"run", "--no-usage-report", "--dns", "ttl=inf,select=first", "--traces-output", "none", script},
               directory.path(), {{"VEXA_DEBUG_DAP", "127.0.0.1:0"}});
  EXPECT_EQ(finished.exit_status, 0) << finished.stderr_text;
}

// With the crash handlers installed, faults that the script engine turns into script errors stay
// script errors: a WebAssembly memory access out of bounds and a runaway recursion are caught by
// the script, and the run ends normally.
TEST(StartupChecksEndToEnd, EngineFaultsStayScriptErrors) {
  TemporaryDirectory directory;
  const std::string script = directory.write("script.js", R"(
export const options = { iterations: 1 };
// (module (memory 1) (func (export "load") (param i32) (result i32) local.get 0 i32.load))
const bytes = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 6, 1, 96, 1, 127, 1, 127, 3, 2, 1, 0, 5, 3, 1, 0, 1,
  7, 8, 1, 4, 108, 111, 97, 100, 0, 0, 10, 9, 1, 7, 0, 32, 0, 40, 2, 0, 11]);
export default function () {
  const load = new WebAssembly.Instance(new WebAssembly.Module(bytes)).exports.load;
  let trap = '';
  try { load(1 << 20); } catch (e) { trap = e.constructor.name; }
  let overflow = '';
  const deeper = (n) => deeper(n + 1) + 1;
  try { deeper(0); } catch (e) { overflow = e.constructor.name; }
  console.log('results', trap, overflow, load(0));
}
)");
  const Finished finished = run_vexa({"run", "--no-usage-report", script}, directory.path());
  EXPECT_EQ(finished.exit_status, 0) << finished.stderr_text;
  EXPECT_NE(finished.stderr_text.find("results RuntimeError RangeError 0"), std::string::npos) << finished.stderr_text;
}

// A fatal signal taken while VUs run (after the script engine has started and could have put its
// own handlers in place) ends the process with 109 and a message naming the signal.
TEST(StartupChecksEndToEnd, FatalSignalWhileRunning) {
  TemporaryDirectory directory;
  const std::string script =
      directory.write("script.js",
                      "import { sleep } from 'vexa';\nexport const options = { vus: 2, duration: '60s' };\n"
                      "export default function () { sleep(0.05); }\n");
  for (const auto& [signal, name] :
       std::vector<std::pair<int, std::string>>{{SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}}) {
    const int port = free_port();
    RunningVexa running({"run", "--no-usage-report", "--address", "127.0.0.1:" + std::to_string(port), script},
                        directory.path());
    ASSERT_TRUE(wait_for_iterations(running, port)) << name;
    running.send_signal(signal);
    const Finished finished = running.wait();
    EXPECT_EQ(finished.exit_status, 109) << name << "\n" << finished.stderr_text;
    EXPECT_NE(finished.stderr_text.find("unexpected vexa panic: fatal signal " + name), std::string::npos)
        << finished.stderr_text;
  }
}

// SIGTERM stops a running test gracefully with exit code 105 and is reported as a termination,
// not as an interrupt.
TEST(StartupChecksEndToEnd, TerminationSignalNamed) {
  TemporaryDirectory directory;
  const std::string script =
      directory.write("script.js",
                      "import { sleep } from 'vexa';\nexport const options = { vus: 1, duration: '60s' };\n"
                      "export default function () { sleep(0.05); }\n");
  const int port = free_port();
  RunningVexa running(
      {"run", "--no-usage-report", "--verbose", "--address", "127.0.0.1:" + std::to_string(port), script},
      directory.path());
  ASSERT_TRUE(wait_for_iterations(running, port));
  running.send_signal(SIGTERM);
  const Finished finished = running.wait();
  EXPECT_EQ(finished.exit_status, 105) << finished.stderr_text;
  EXPECT_NE(finished.stderr_text.find("received a 'terminated' signal"), std::string::npos) << finished.stderr_text;
  EXPECT_NE(finished.stderr_text.find("sig=SIGTERM"), std::string::npos) << finished.stderr_text;
  EXPECT_EQ(finished.stderr_text.find("received a 'interrupt'"), std::string::npos) << finished.stderr_text;
}

}  // namespace
}  // namespace vexa::e2e

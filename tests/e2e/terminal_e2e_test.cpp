#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Two scenarios that log while they run, so log lines and bars share the terminal.
constexpr const char* k_two_scenarios = R"(
export const options = {
  scenarios: {
    looping: { executor: 'constant-vus', vus: 2, duration: '2s' },
    counted: { executor: 'per-vu-iterations', vus: 1, iterations: 4, exec: 'counted' },
  },
};
export default function () { console.log('looping line ' + __ITER); const end = Date.now() + 300; while (Date.now() < end) {} }
export function counted() { console.log('counted line ' + __ITER); }
)";

vexa::base::ChildResult run(std::vector<std::string> arguments, std::chrono::seconds timeout = 60s) {
  vexa::base::ChildOptions options;
  options.timeout = timeout;
  auto result = vexa::base::run_child_process(arguments, "", options);
  EXPECT_TRUE(result.has_value()) << result.error().message();
  return result.value_or(vexa::base::ChildResult{});
}

struct ScriptDirectory {
  ScriptDirectory() : path(fs::temp_directory_path() / ("vexa-terminal-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
    std::ofstream(path / "two.js") << k_two_scenarios;
  }
  ~ScriptDirectory() { fs::remove_all(path); }
  fs::path path;
};

// Inside a real terminal (tmux, 100 columns) the bars stay at the bottom under the log lines, each
// scenario's bar appears once at the end, and no escape sequence is left as text on the screen.
TEST(TerminalEndToEnd, BarsStayBelowTheLogInTmux) {
  if (run({"tmux", "-V"}).exit_status != 0) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
  ScriptDirectory directory;
  const std::string socket = "vexa-e2e-" + std::to_string(::getpid());
  const fs::path marker = directory.path / "done";
  std::string command = VEXA_BINARY;
  command.append(" run --no-usage-report ").append((directory.path / "two.js").string());
  command.append("; touch ").append(marker.string()).append("; sleep 60");
  ASSERT_EQ(run({"tmux", "-L", socket, "new-session", "-d", "-x", "100", "-y", "60", "-s", "e2e", command}).exit_status,
            0);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  const auto pane = run({"tmux", "-L", socket, "capture-pane", "-p", "-S", "-2000", "-t", "e2e"});
  run({"tmux", "-L", socket, "kill-server"});
  ASSERT_TRUE(fs::exists(marker)) << "the run did not end in time:\n" << pane.stdout_text;

  const std::string& screen = pane.stdout_text;
  EXPECT_EQ(screen.find('\x1b'), std::string::npos) << screen;
  EXPECT_EQ(screen.find("[2K"), std::string::npos) << "a redraw left its escape code as text:\n" << screen;
  // The last log line comes before the final bars, which come before the summary.
  const auto last_log = screen.rfind("line ");
  const auto looping_bar = screen.rfind("looping ");
  const auto counted_bar = screen.rfind("counted ");
  ASSERT_NE(last_log, std::string::npos) << screen;
  ASSERT_NE(looping_bar, std::string::npos) << screen;
  ASSERT_NE(counted_bar, std::string::npos) << screen;
  EXPECT_LT(last_log, looping_bar) << screen;
  EXPECT_LT(last_log, counted_bar) << screen;
  // Every line fits the terminal's width: nothing wraps into a garbled second line.
  std::size_t start = 0;
  while (start < screen.size()) {
    const auto end = screen.find('\n', start);
    const std::string line = screen.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto columns =
        std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    EXPECT_LE(columns, 100) << line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// Without a terminal (both streams piped) the output carries no escape sequence at all.
TEST(TerminalEndToEnd, PipedOutputHasNoEscapeSequences) {
  ScriptDirectory directory;
  auto result = run({VEXA_BINARY, "run", "--no-usage-report", (directory.path / "two.js").string()});
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  EXPECT_EQ(result.stdout_text.find('\x1b'), std::string::npos) << result.stdout_text;
  EXPECT_EQ(result.stderr_text.find('\x1b'), std::string::npos) << result.stderr_text;
  EXPECT_NE(result.stderr_text.find("looping line"), std::string::npos) << result.stderr_text;
}

}  // namespace

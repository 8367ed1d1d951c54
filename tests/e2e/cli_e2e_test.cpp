#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/child_process.h"

namespace {

using namespace std::chrono_literals;

vexa::base::ChildResult run_vexa(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), VEXA_BINARY);
  vexa::base::ChildOptions options;
  options.timeout = 60s;
  auto result = vexa::base::run_child_process(arguments, "", options);
  EXPECT_TRUE(result.has_value()) << result.error().message();
  return result.value_or(vexa::base::ChildResult{});
}

// --version prints one line and nothing else, and exits 0.
TEST(CliEndToEnd, VersionFlag) {
  auto result = run_vexa({"--version"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(result.stdout_text.starts_with("vexa v2.0.0-rc1 (")) << result.stdout_text;
  EXPECT_EQ(std::count(result.stdout_text.begin(), result.stdout_text.end(), '\n'), 1);
  EXPECT_EQ(result.stderr_text, "");
}

// `version --json` writes a single JSON object and nothing else.
TEST(CliEndToEnd, VersionJson) {
  auto result = run_vexa({"version", "--json"});
  EXPECT_EQ(result.exit_status, 0);
  auto object = nlohmann::json::parse(result.stdout_text);
  EXPECT_TRUE(object.is_object());
  EXPECT_EQ(object["version"], "v2.0.0-rc1");
  EXPECT_EQ(result.stdout_text.find('\n'), result.stdout_text.size() - 1);
}

// `help` shows the core commands new, run and cloud in that order.
TEST(CliEndToEnd, HelpListsCoreCommands) {
  auto result = run_vexa({"help"});
  EXPECT_EQ(result.exit_status, 0);
  const auto& help = result.stdout_text;
  auto core = help.find("Core Commands:");
  ASSERT_NE(core, std::string::npos) << help;
  auto new_at = help.find("  new ", core);
  auto run_at = help.find("  run ", core);
  auto cloud_at = help.find("  cloud ", core);
  EXPECT_LT(new_at, run_at);
  EXPECT_LT(run_at, cloud_at);
}

// Bad command lines exit non-zero with one clear error line and no stack trace.
TEST(CliEndToEnd, BadCommandLines) {
  auto no_argument = run_vexa({"run"});
  EXPECT_EQ(no_argument.exit_status, 255);
  EXPECT_NE(no_argument.stderr_text.find("accepts 1 arg(s), received 0"), std::string::npos) << no_argument.stderr_text;

  auto unknown_flag = run_vexa({"run", "--no-such-flag", "script.js"});
  EXPECT_EQ(unknown_flag.exit_status, 255);
  EXPECT_NE(unknown_flag.stderr_text.find("unknown flag: --no-such-flag"), std::string::npos)
      << unknown_flag.stderr_text;
  EXPECT_EQ(std::count(unknown_flag.stderr_text.begin(), unknown_flag.stderr_text.end(), '\n'), 1);
}

}  // namespace

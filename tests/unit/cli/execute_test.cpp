#include "cli/execute.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "base/crash_handler.h"
#include "base/extension_registry.h"
#include "cli/root_command.h"
#include "secrets/manager.h"
#include "unit/cli/cli_fixture.h"

namespace vexa::cli {
namespace {

using testing::CapturedState;

int run(CapturedState& captured) { return execute_command_line(*captured.state); }

// Commands whose actions fail in the ways the entry point must tell apart.
std::vector<CommandSpec> failing_commands() {
  std::vector<CommandSpec> commands = all_commands();
  commands.push_back({.name = "coded",
                      .arguments = ArgumentRule::none,
                      .action = [](GlobalState&, const std::vector<std::string>&) -> base::Status {
                        return base::fail(base::Error("bad thresholds")
                                              .with_exit_code_if_none(base::ExitCode::bad_config)
                                              .with_hint("check the expression"));
                      }});
  commands.push_back({.name = "uncoded",
                      .arguments = ArgumentRule::none,
                      .action = [](GlobalState&, const std::vector<std::string>&) -> base::Status {
                        return base::fail("plain failure");
                      }});
  commands.push_back({.name = "reported",
                      .arguments = ArgumentRule::none,
                      .action = [](GlobalState&, const std::vector<std::string>&) -> base::Status {
                        return base::fail(base::Error::already_reported(base::ExitCode::thresholds_crossed));
                      }});
  commands.push_back({.name = "panics",
                      .arguments = ArgumentRule::none,
                      .action = [](GlobalState&, const std::vector<std::string>&) -> base::Status {
                        throw std::runtime_error("impossible state");
                      }});
  commands.push_back({.name = "throws-on-a-thread",
                      .arguments = ArgumentRule::none,
                      .action = [](GlobalState&, const std::vector<std::string>&) -> base::Status {
                        std::thread([] { throw std::runtime_error("broken output"); }).join();
                        return {};
                      }});
  return commands;
}

// Each kind of command failure becomes its exit status and one error line, with the hint as a field.
TEST(Execute, ErrorsBecomeExitCodes) {
  struct Case {
    std::string command;
    int exit_code;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"coded", 104, "level=error msg=\"bad thresholds\" hint=\"check the expression\""},
      {"uncoded", -1, "level=error msg=\"plain failure\""},
      {"reported", 99, ""},
      {"panics", 109, "msg=\"unexpected vexa panic: impossible state\\n"},
      {"version", 0, ""},
  };
  for (const auto& test_case : cases) {
    CapturedState captured({test_case.command});
    EXPECT_EQ(execute_command_line(*captured.state, failing_commands()), test_case.exit_code) << test_case.command;
    if (test_case.logged.empty()) {
      EXPECT_EQ(captured.stderr_text(), "") << test_case.command;
    } else {
      EXPECT_NE(captured.stderr_text().find(test_case.logged), std::string::npos) << captured.stderr_text();
    }
  }
}

// An exception escaping another thread while a command runs is logged at error level through the
// main logger like a command's panic, and the process ends with 109.
TEST(ExecuteDeathTest, UncaughtExceptionOnAThreadIsLogged) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        base::install_crash_handlers();
        CapturedState captured({"throws-on-a-thread"});
        // The logger set-up points the main logger at this writer.
        captured.state->stderr_writer = std::make_shared<log::ConsoleWriter>(2, captured.state->output_mutex, false);
        execute_command_line(*captured.state, failing_commands());
      },
      ::testing::ExitedWithCode(109), "level=error msg=\"unexpected vexa panic: broken output");
}

// Secret sources come from the flag or the environment; a value that cannot be built ends the
// command with 104 and a message that masks what may be a secret.
TEST(Execute, SecretSourcesBuiltWithTheLoggers) {
  struct Case {
    std::vector<std::string> arguments;
    Environment environment;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--secret-source", "vault=token=s3cr3t", "version"}, {}, "no secret source for type"},
      {{"version", "--secret-source=mock=token"}, {}, "needs ="},
      {{"version"}, {{"VEXA_SECRET_SOURCE", "cloud=token=s3cr3t"}}, "no secret source for type"},
  };
  for (const auto& test_case : cases) {
    CapturedState captured(test_case.arguments, test_case.environment);
    EXPECT_EQ(run(captured), 104);
    const std::string logged = captured.stderr_text();
    EXPECT_NE(logged.find(test_case.message), std::string::npos) << logged;
    EXPECT_EQ(logged.find("s3cr3t"), std::string::npos) << logged;
    EXPECT_EQ(captured.stdout_text(), "");
  }
  CapturedState with_mock({"version", "--secret-source=mock=token=s3cr3t"});
  EXPECT_EQ(run(with_mock), 0);
  ASSERT_NE(with_mock.state->secrets_manager, nullptr);
  EXPECT_EQ(with_mock.state->secrets_manager->get("default", "token").value(), "s3cr3t");
  CapturedState without({"version"});
  EXPECT_EQ(run(without), 0);
}

// Argument counts and unknown flags are refused with clear messages and no stack trace.
TEST(Execute, BadCommandLines) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"run"},
       "accepts 1 arg(s), received 0: arg should either be \\\"-\\\", if reading script from stdin, or a path to a "
       "script file"},
      {{"run", "a.js", "b.js"}, "accepts 1 arg(s), received 2"},
      {{"run", "--bogus", "a.js"}, "unknown flag: --bogus"},
      {{"stats", "extra"}, "accepts 0 arg(s), received 1"},
      {{"new", "a.js", "b.js"}, "accepts at most 1 arg(s), received 2"},
      {{"frobnicate"}, "unknown command \\\"frobnicate\\\" for \\\"vexa\\\""},
      {{"x", "docs"}, "unknown command \\\"docs\\\" for \\\"vexa x\\\""},
  };
  for (const auto& test_case : cases) {
    CapturedState captured(test_case.arguments);
    EXPECT_EQ(run(captured), -1) << test_case.message;
    const std::string logged = captured.stderr_text();
    EXPECT_NE(logged.find(test_case.message), std::string::npos) << logged;
    EXPECT_EQ(logged.find("panic"), std::string::npos) << logged;
  }
}

// --version prints one line; with extensions it adds the "Extensions:" block.
TEST(Execute, VersionFlag) {
  CapturedState plain({"--version"});
  EXPECT_EQ(run(plain), 0);
  const std::string line = plain.stdout_text();
  EXPECT_TRUE(line.starts_with("vexa v2.0.0-rc1 (commit/")) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);

  base::extension_registry().register_extension(
      {.name = "vexa/x/sql", .path = "example.org/sql", .version = "v0.3.0", .type = base::ExtensionType::js});
  CapturedState with_extension({"--version"});
  EXPECT_EQ(run(with_extension), 0);
  EXPECT_NE(with_extension.stdout_text().find("\nExtensions:\n  example.org/sql v0.3.0, vexa/x/sql [js]\n"),
            std::string::npos)
      << with_extension.stdout_text();

  CapturedState json({"version", "--json"});
  EXPECT_EQ(run(json), 0);
  auto object = nlohmann::json::parse(json.stdout_text());
  EXPECT_EQ(object["version"], "v2.0.0-rc1");
  EXPECT_EQ(object["extensions"][0]["imports"][0], "vexa/x/sql");
  EXPECT_FALSE(object["extensions"][0].contains("outputs"));
}

// The root help lists the core commands first, in their order, and hides hidden commands.
TEST(Execute, RootHelpLayout) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{{"help"}, {"--help"}, {}}) {
    CapturedState captured(arguments);
    EXPECT_EQ(run(captured), 0);
    const std::string help = captured.stdout_text();
    auto core = help.find("Core Commands:\n  new ");
    ASSERT_NE(core, std::string::npos) << help;
    EXPECT_LT(help.find("\n  run "), help.find("\n  cloud "));
    EXPECT_LT(help.find("\n  cloud "), help.find("Additional Commands:"));
    EXPECT_EQ(help.find("  stats"), std::string::npos);
    EXPECT_EQ(help.find("  help "), std::string::npos);
    EXPECT_TRUE(help.ends_with("Use \"vexa [command] --help\" for more information about a command.\n"));
  }
}

// A subcommand's help shows its own flags and the inherited global flags with their defaults.
TEST(Execute, SubcommandHelp) {
  CapturedState captured({"run", "--help"});
  EXPECT_EQ(run(captured), 0);
  const std::string help = captured.stdout_text();
  EXPECT_NE(help.find("Usage:\n  vexa run [flags] [file]"), std::string::npos) << help;
  EXPECT_NE(help.find("Global Flags:"), std::string::npos) << help;
  EXPECT_NE(help.find("-a, --address string"), std::string::npos) << help;
  EXPECT_NE(help.find("(default \"localhost:6565\")"), std::string::npos) << help;
}

// Global flags are accepted after the subcommand and override the environment.
TEST(Execute, GlobalFlagsAfterSubcommand) {
  CapturedState captured({"version", "--log-output", "stdout", "-q", "--address", "127.0.0.1:7000"},
                         {{"VEXA_LOG_OUTPUT", "none"}});
  EXPECT_EQ(run(captured), 0);
  EXPECT_EQ(captured.state->flags.log_output, "stdout");
  EXPECT_EQ(captured.state->flags.address, "127.0.0.1:7000");
  EXPECT_TRUE(captured.state->flags.quiet);

  CapturedState bad_output({"version", "--log-output", "syslog"});
  EXPECT_EQ(run(bad_output), -1);
  EXPECT_NE(bad_output.stderr_text().find("unsupported log output 'syslog'"), std::string::npos);
}

// With verbose on, the debug lines of the logger set-up appear even when -v follows the command.
TEST(Execute, VerboseAfterSubcommand) {
  CapturedState captured({"version", "-v"});
  EXPECT_EQ(run(captured), 0);
  EXPECT_NE(captured.stderr_text().find("msg=\"Logger format: TEXT\""), std::string::npos) << captured.stderr_text();
  EXPECT_NE(captured.stderr_text().find("vexa version: v2.0.0-rc1"), std::string::npos);
}

}  // namespace
}  // namespace vexa::cli

namespace vexa::cli {
namespace {

// The run command carries the option, runtime and configuration flags, and checks their values.
TEST(Execute, RunCarriesOptionFlags) {
  testing::CapturedState bad_tag({"run", "--tag", "a=", "--vus", "3", "-o", "json=x.json", "script.js"});
  EXPECT_EQ(execute_command_line(*bad_tag.state), -1);
  EXPECT_NE(bad_tag.stderr_text().find("error parsing tag 'a=': invalid tag, empty value"), std::string::npos)
      << bad_tag.stderr_text();

  testing::CapturedState bad_env({"archive", "-e", "1X=2", "script.js"});
  EXPECT_EQ(execute_command_line(*bad_env.state), -1);
  EXPECT_NE(bad_env.stderr_text().find("invalid environment variable name '1X'"), std::string::npos);

  testing::CapturedState help({"run", "--help"});
  EXPECT_EQ(execute_command_line(*help.state), 0);
  EXPECT_NE(help.stdout_text().find("-u, --vus int"), std::string::npos) << help.stdout_text();
  EXPECT_NE(help.stdout_text().find("--include-system-env-vars"), std::string::npos);
  EXPECT_NE(help.stdout_text().find("-o, --out stringArray"), std::string::npos);
}

}  // namespace
}  // namespace vexa::cli

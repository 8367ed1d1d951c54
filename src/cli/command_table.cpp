#include <CLI/CLI.hpp>

#include <memory>

#include "base/json.h"
#include "config/option_flags.h"
#include "config/runtime_options.h"
#include "config/flags.h"
#include "cli/root_command.h"
#include "cli/run_command.h"
#include "cli/version.h"

namespace vexa::cli {

using config::add_bool_flag;
using config::add_text_flag;
using config::add_text_list_flag;

namespace {

CommandSpec version_command() {
  auto json = std::make_shared<bool>(false);
  return CommandSpec{
      .name = "version",
      .usage = "version [flags]",
      .short_text = "Show application version",
      .long_text = "Show the application version and exit.",
      .arguments = ArgumentRule::none,
      .hidden = true,
      .add_flags =
          [json](CLI::App& command) {
            add_bool_flag(command, "--json", *json, "if set, output version information will be in JSON format");
          },
      .action = [json](GlobalState& state, const std::vector<std::string>&) -> base::Status {
        auto extensions = base::extension_registry().get_all();
        if (*json) {
          state.stdout_writer->write(base::dump_json(version_json(extensions)) + "\n");
        } else {
          state.stdout_writer->write(version_output(state.binary_name, extensions));
        }
        return {};
      },
  };
}

CommandSpec completion_command() {
  return CommandSpec{
      .name = "completion",
      .usage = "completion [bash]",
      .short_text = "Generate the autocompletion script for the specified shell",
      .long_text = "Generate the autocompletion script for vexa for the specified shell.\n"
                   "Load it in the current shell with: source <(vexa completion bash)",
      .arguments = ArgumentRule::at_most_one,
      .action = [](GlobalState& state, const std::vector<std::string>& arguments) -> base::Status {
        if (!arguments.empty() && arguments.front() != "bash") {
          return base::fail("only bash completion is available; run \"" + state.binary_name + " completion bash\"");
        }
        const std::string name = state.binary_name;
        state.stdout_writer->write(
            "# bash completion for " + name + "\n_" + name + "_completions() {\n"
            "  local words=\"archive cloud completion deps help inspect new run x\"\n"
            "  if [ \"$COMP_CWORD\" -eq 1 ]; then COMPREPLY=($(compgen -W \"$words\" -- \"${COMP_WORDS[1]}\"));\n"
            "  else COMPREPLY=($(compgen -f -- \"${COMP_WORDS[COMP_CWORD]}\")); fi\n}\n"
            "complete -F _" + name + "_completions " + name + "\n");
        return {};
      },
  };
}

// The flag sets a test-loading command carries. Reading them checks every flag value, so a bad
// flag is reported even before the command's own work exists.
struct TestFlags {
  explicit TestFlags(config::RuntimeOptionFlags::SystemEnvironment system_environment)
      : runtime(system_environment) {}
  config::OptionFlags options;
  config::RuntimeOptionFlags runtime;
  config::ConfigFlags config;
};

enum class FlagSets : std::uint8_t { runtime_only, options_and_runtime, all };

// A command's work once its flags were read: the runtime options and the command line's config layer.
using TestAction = std::function<base::Status(GlobalState& state, const std::vector<std::string>& arguments,
                                              config::RuntimeOptions runtime_options, const config::Config& command_line)>;

CommandSpec test_command(CommandSpec spec, FlagSets sets, config::RuntimeOptionFlags::SystemEnvironment environment,
                         TestAction test_action = {}) {
  auto flags = std::make_shared<TestFlags>(environment);
  spec.add_flags = [flags, sets](CLI::App& command) {
    if (sets != FlagSets::runtime_only) flags->options.add_to(command);
    flags->runtime.add_to(command);
    if (sets == FlagSets::all) flags->config.add_to(command);
  };
  auto then = std::move(spec.action);
  spec.action = [flags, sets, then, test_action](GlobalState& state,
                                                 const std::vector<std::string>& arguments) -> base::Status {
    auto runtime = flags->runtime.read(state.environment);
    if (!runtime) return base::fail(runtime.error());
    config::Config command_line;
    if (sets == FlagSets::all) {
      auto read = flags->config.read(flags->options);
      if (!read) return base::fail(read.error());
      command_line = std::move(*read);
    } else if (sets == FlagSets::options_and_runtime) {
      auto read = flags->options.read();
      if (!read) return base::fail(read.error());
      command_line.options = std::move(*read);
    }
    if (test_action) return test_action(state, arguments, std::move(*runtime), command_line);
    return then(state, arguments);
  };
  return spec;
}

}  // namespace

std::vector<CommandSpec> all_commands() {
  using SystemEnvironment = config::RuntimeOptionFlags::SystemEnvironment;
  std::vector<CommandSpec> commands;
  commands.push_back(test_command(
      {.name = "archive",
       .usage = "archive [flags] [file]",
       .short_text = "Create an archive",
       .examples = "  # Archive a test run.\n  {{.}} archive -u 10 -d 10s -O myarchive.tar script.js",
       .arguments = ArgumentRule::exactly_one_script,
       .action = not_implemented_action("archive")},
      FlagSets::options_and_runtime, SystemEnvironment::excluded));
  CommandSpec cloud{.name = "cloud",
                    .usage = "cloud [command]",
                    .short_text = "Run and manage Orlune Cloud tests",
                    .arguments = ArgumentRule::any};
  cloud.children.push_back({.name = "run",
                            .usage = "run [flags] [file]",
                            .short_text = "Run a test in Orlune Cloud",
                            .arguments = ArgumentRule::exactly_one_script,
                            .action = not_implemented_action("cloud run")});
  cloud.children.push_back({.name = "login",
                            .usage = "login [flags]",
                            .short_text = "Authenticate with Orlune Cloud",
                            .arguments = ArgumentRule::none,
                            .action = not_implemented_action("cloud login")});
  cloud.children.push_back({.name = "upload",
                            .usage = "upload [flags] [file]",
                            .short_text = "Upload the test script to Orlune Cloud",
                            .arguments = ArgumentRule::exactly_one_script,
                            .action = not_implemented_action("cloud upload")});
  commands.push_back(std::move(cloud));
  commands.push_back({.name = "new",
                      .usage = "new [flags] [file]",
                      .short_text = "Create a test",
                      .arguments = ArgumentRule::at_most_one,
                      .action = not_implemented_action("new")});
  commands.push_back(test_command({.name = "inspect",
                                   .usage = "inspect [flags] [file]",
                                   .short_text = "Inspect a script or archive",
                                   .arguments = ArgumentRule::exactly_one_script,
                                   .action = not_implemented_action("inspect")},
                                  FlagSets::runtime_only, SystemEnvironment::excluded));
  commands.push_back(test_command({.name = "deps",
                                   .usage = "deps [flags] [file]",
                                   .short_text = "Resolve and list the dependencies of a test",
                                   .arguments = ArgumentRule::exactly_one_script,
                                   .action = not_implemented_action("deps")},
                                  FlagSets::runtime_only, SystemEnvironment::excluded));
  commands.push_back(test_command({.name = "run",
                                   .usage = "run [flags] [file]",
                                   .short_text = "Run a test",
                                   .examples = "  # Run a single VU, once.\n  {{.}} run script.js",
                                   .arguments = ArgumentRule::exactly_one_script},
                                  FlagSets::all, SystemEnvironment::included,
                                  [](GlobalState& state, const std::vector<std::string>& arguments,
                                     config::RuntimeOptions runtime_options, const config::Config& command_line) {
                                    return run_test_command(state, arguments.front(), std::move(runtime_options),
                                                            command_line);
                                  }));
  commands.push_back({.name = "stats",
                      .usage = "stats [flags]",
                      .short_text = "Show test metrics",
                      .arguments = ArgumentRule::none,
                      .hidden = true,
                      .action = not_implemented_action("stats")});
  commands.push_back(version_command());
  commands.push_back({.name = "x",
                      .usage = "x [command]",
                      .short_text = "Extension subcommands",
                      .long_text = "Extension subcommands: commands that extensions built into this program add.",
                      .arguments = ArgumentRule::any,
                      .action = [](GlobalState& state, const std::vector<std::string>& arguments) -> base::Status {
                        // No subcommand extensions are built in; any name is unknown.
                        return base::fail("unknown command \"" + arguments.front() + "\" for \"" + state.binary_name +
                                          " x\"");
                      }});
  commands.push_back(completion_command());
  commands.push_back({.name = "help",
                      .usage = "help [command]",
                      .short_text = "Help about any command",
                      .arguments = ArgumentRule::any,
                      .action = [](GlobalState&, const std::vector<std::string>&) -> base::Status { return {}; }});
  return commands;
}

}  // namespace vexa::cli

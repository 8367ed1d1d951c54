#include <CLI/CLI.hpp>

#include <memory>

#include "base/json.h"
#include "cli/flags.h"
#include "cli/root_command.h"
#include "cli/version.h"

namespace vexa::cli {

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

}  // namespace

std::vector<CommandSpec> all_commands() {
  std::vector<CommandSpec> commands;
  commands.push_back({.name = "archive",
                      .usage = "archive [flags] [file]",
                      .short_text = "Create an archive",
                      .examples = "  # Archive a test run.\n  {{.}} archive -u 10 -d 10s -O myarchive.tar script.js",
                      .arguments = ArgumentRule::exactly_one_script,
                      .action = not_implemented_action("archive")});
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
  commands.push_back({.name = "inspect",
                      .usage = "inspect [flags] [file]",
                      .short_text = "Inspect a script or archive",
                      .arguments = ArgumentRule::exactly_one_script,
                      .action = not_implemented_action("inspect")});
  commands.push_back({.name = "deps",
                      .usage = "deps [flags] [file]",
                      .short_text = "Resolve and list the dependencies of a test",
                      .arguments = ArgumentRule::exactly_one_script,
                      .action = not_implemented_action("deps")});
  commands.push_back({.name = "run",
                      .usage = "run [flags] [file]",
                      .short_text = "Run a test",
                      .examples = "  # Run a single VU, once.\n  {{.}} run script.js",
                      .arguments = ArgumentRule::exactly_one_script,
                      .action = not_implemented_action("run")});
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

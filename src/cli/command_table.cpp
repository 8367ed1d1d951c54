/*
 * Builds the list of commands the program offers, each with its texts, a rule for its arguments
 * and, where needed, flags and an action. Flag values live in shared objects captured by both the
 * flag registration and the action, so what parsing stores is what the action later reads.
 * Commands that load a test pass through one wrapper, which registers the common flag sets and,
 * when the action runs, reads them before handing over the runtime options and the command line's
 * config. Commands without a working feature get a placeholder action that reports an error.
 */
#include <CLI/CLI.hpp>
#include <memory>

#include "base/json.h"
#include "cli/archive_command.h"
#include "cli/inspect_command.h"
#include "cli/new_command.h"
#include "cli/root_command.h"
#include "cli/run_command.h"
#include "cli/stats_command.h"
#include "cli/version.h"
#include "config/flags.h"
#include "config/option_flags.h"
#include "config/runtime_options.h"

namespace vexa::cli {

using config::add_bool_flag;
using config::add_text_flag;
using config::add_text_list_flag;

namespace {

CommandSpec version_command() {
  // Shared ownership keeps the flag's storage alive as long as either lambda exists. A plain local
  // bool would be gone once this function returns, while registration and the action happen later.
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
        // The registry is read when the command runs, not when the table is built, so extensions
        // registered in between are listed too.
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
      .long_text =
          "Generate the autocompletion script for vexa for the specified shell.\n"
          "Load it in the current shell with: source <(vexa completion bash)",
      .arguments = ArgumentRule::at_most_one,
      .action = [](GlobalState& state, const std::vector<std::string>& arguments) -> base::Status {
        // No argument means bash. Another shell name fails before anything is written, so standard
        // output stays empty when the command is used inside "source <(...)".
        if (!arguments.empty() && arguments.front() != "bash") {
          return base::fail("only bash completion is available; run \"" + state.binary_name + " completion bash\"");
        }
        const std::string name = state.binary_name;
        // The binary name is spliced into the function name and its registration, so a binary
        // called vexa yields _vexa_completions, registered for vexa. The word list is fixed text:
        // a command added to the table is offered by the shell only once it is added here as well.
        // The hidden commands, stats and version, are left out of it. At word index 1 the script
        // offers these words, and at later positions file names.
        state.stdout_writer->write(
            "# bash completion for " + name + "\n_" + name +
            "_completions() {\n"
            "  local words=\"archive cloud completion deps help inspect new run x\"\n"
            "  if [ \"$COMP_CWORD\" -eq 1 ]; then COMPREPLY=($(compgen -W \"$words\" -- \"${COMP_WORDS[1]}\"));\n"
            "  else COMPREPLY=($(compgen -f -- \"${COMP_WORDS[COMP_CWORD]}\")); fi\n}\n"
            "complete -F _" +
            name + "_completions " + name + "\n");
        return {};
      },
  };
}

CommandSpec new_command() {
  // One settings object serves both lambdas: the flags are bound to its fields, and the action
  // reads it only when called, after parsing has filled it.
  auto settings = std::make_shared<NewScriptSettings>();
  return CommandSpec{
      .name = "new",
      .usage = "new [flags] [file]",
      .short_text = "Create a test",
      .long_text =
          "Create and initialize a new vexa script using one of the predefined templates.\n\n"
          "By default, the script will be named script.js unless a different name is specified.",
      .examples =
          "  # Create a minimal vexa script\n  {{.}} new\n\n"
          "  # Create a script named test.js\n  {{.}} new test.js\n\n"
          "  # Overwrite an existing file\n  {{.}} new -f test.js\n\n"
          "  # Create a script from the protocol template\n  {{.}} new --template protocol\n\n"
          "  # Create a script ready for Orlune Cloud\n  {{.}} new --project-id 12315",
      .arguments = ArgumentRule::at_most_one,
      .add_flags =
          [settings](CLI::App& command) {
            add_bool_flag(command, "-f,--force", settings->overwrite_files, "overwrite existing files");
            add_text_flag(command, "--template", settings->template_type,
                          "template type (choices: minimal, protocol, browser) or relative/absolute path to a custom "
                          "template file",
                          "minimal");
            add_text_flag(command, "--project-id", settings->project_id,
                          "specify the Orlune Cloud project ID for the test", "");
          },
      .action = [settings](
                    GlobalState& state,
                    const std::vector<std::string>& arguments) { return run_new_command(state, arguments, *settings); },
  };
}

// The flag sets a test-loading command carries. Reading them checks every flag value, so a bad
// flag is reported even before the command's own work exists.
struct TestFlags {
  // Whether the system environment counts is fixed at construction, so each command makes that
  // choice when the table is built, before any flag is parsed.
  explicit TestFlags(config::RuntimeOptionFlags::SystemEnvironment system_environment) : runtime(system_environment) {}
  config::OptionFlags options;
  config::RuntimeOptionFlags runtime;
  config::ConfigFlags config;
};

// Which flags a command registers and reads: the runtime flags in every case, the test options
// from options_and_runtime on, and the config flags only with all.
enum class FlagSets : std::uint8_t { runtime_only, options_and_runtime, all };

// A command's work once its flags were read: the runtime options and the command line's config layer.
using TestAction =
    std::function<base::Status(GlobalState& state, const std::vector<std::string>& arguments,
                               config::RuntimeOptions runtime_options, const config::Config& command_line)>;

// Wraps a command so that its common flags are registered and read for it. The spec's flag and
// action callbacks are replaced by closures sharing one TestFlags object, with the original
// callbacks kept inside. When a test action is given, it receives the values read. Otherwise the
// spec's own action runs with just the state and arguments, after the flags have been checked.
CommandSpec test_command(CommandSpec spec, FlagSets sets, config::RuntimeOptionFlags::SystemEnvironment environment,
                         TestAction test_action = {}) {
  auto flags = std::make_shared<TestFlags>(environment);
  // The original callback is moved into own_flags before the assignment replaces spec.add_flags,
  // so the new callback calls the old one and not itself.
  spec.add_flags = [flags, sets, own_flags = std::move(spec.add_flags)](CLI::App& command) {
    // Empty for commands without flags of their own, such as deps and run; calling an empty
    // std::function would throw.
    if (own_flags) own_flags(command);
    if (sets != FlagSets::runtime_only) flags->options.add_to(command);
    flags->runtime.add_to(command);
    if (sets == FlagSets::all) flags->config.add_to(command);
  };
  // Moved out before spec.action is replaced, for the same reason as the flag callback. It is
  // empty for archive, inspect and run, which pass a test action instead.
  auto then = std::move(spec.action);
  spec.action = [flags, sets, then, test_action](GlobalState& state,
                                                 const std::vector<std::string>& arguments) -> base::Status {
    // The runtime options are read first for every flag set, so an error in them is reported ahead
    // of one in the test options or config flags.
    auto runtime = flags->runtime.read(state.environment);
    if (!runtime) return base::fail(runtime.error());
    // Stays default constructed with runtime_only, where neither branch below fills it.
    config::Config command_line;
    if (sets == FlagSets::all) {
      // The option flags are handed to the config read, so one call covers both sets and no
      // separate options read is needed in this branch.
      auto read = flags->config.read(flags->options);
      if (!read) return base::fail(read.error());
      command_line = std::move(*read);
    } else if (sets == FlagSets::options_and_runtime) {
      auto read = flags->options.read();
      if (!read) return base::fail(read.error());
      // Only the options part is filled here; the other config fields keep their defaults.
      command_line.options = std::move(*read);
    }
    // A test action takes precedence over the spec's own action. The fallback is called without a
    // check, so a wrapped command must supply one of the two, or the call throws
    // std::bad_function_call.
    if (test_action) return test_action(state, arguments, std::move(*runtime), command_line);
    return then(state, arguments);
  };
  return spec;
}

}  // namespace

// Each call builds a fresh table with its own flag storage, so values parsed through one table do
// not show up in another.
std::vector<CommandSpec> all_commands() {
  using SystemEnvironment = config::RuntimeOptionFlags::SystemEnvironment;
  std::vector<CommandSpec> commands;
  auto archive_settings = std::make_shared<ArchiveCommandSettings>();
  // Kept apart from the archive settings because the flag needs a bool to bind to, while the
  // setting is an ArchiveEnvironment value.
  auto exclude_env_vars = std::make_shared<bool>(false);
  commands.push_back(test_command(
      {.name = "archive",
       .usage = "archive [flags] [file]",
       .short_text = "Create an archive",
       .long_text = "Create an archive.\n\nAn archive is a fully self-contained test run, and can be executed "
                    "identically elsewhere.",
       .examples = "  # Archive a test run.\n  {{.}} archive -u 10 -d 10s -O myarchive.tar script.js",
       .arguments = ArgumentRule::exactly_one_script,
       .add_flags =
           [archive_settings, exclude_env_vars](CLI::App& command) {
             add_text_flag(command, "-O,--archive-out", archive_settings->output,
                           "archive output filename. Dash (-) is a reserved value that causes the archive to be "
                           "output to stdout.",
                           "archive.tar");
             add_bool_flag(command, "--exclude-env-vars", *exclude_env_vars,
                           "do not embed any environment variables (either from --env or the actual environment) in "
                           "the archive metadata");
           }},
      FlagSets::options_and_runtime, SystemEnvironment::excluded,
      [archive_settings, exclude_env_vars](GlobalState& state, const std::vector<std::string>& arguments,
                                           config::RuntimeOptions runtime_options, const config::Config& command_line) {
        // Works on a copy, so the shared settings keep just what the flags stored. The environment
        // choice is filled in here, at run time, because the bool has its parsed value only by
        // then: set gives exclude, unset gives embed.
        ArchiveCommandSettings settings = *archive_settings;
        settings.environment = *exclude_env_vars ? ArchiveEnvironment::exclude : ArchiveEnvironment::embed;
        // Taking the front element needs at least one argument, so the exactly_one_script rule of
        // this command must not be loosened without a check here.
        return run_archive_command(state, arguments.front(), std::move(runtime_options), command_line, settings);
      }));
  // The parent has no action, only children. Their placeholder actions are given both words, such
  // as "cloud run", so the error names the full command and not just its last part.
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
  commands.push_back(new_command());
  // Bound to the inspect flag as a bool and turned into an ExecutionRequirements value only when
  // the action runs.
  auto execution_requirements = std::make_shared<bool>(false);
  commands.push_back(
      test_command({.name = "inspect",
                    .usage = "inspect [flags] [file]",
                    .short_text = "Inspect a script or archive",
                    .arguments = ArgumentRule::exactly_one_script,
                    .add_flags =
                        [execution_requirements](CLI::App& command) {
                          add_bool_flag(command, "--execution-requirements", *execution_requirements,
                                        "include calculations of execution requirements for the test");
                        }},
                   FlagSets::runtime_only, SystemEnvironment::excluded,
                   [execution_requirements](GlobalState& state, const std::vector<std::string>& arguments,
                                            config::RuntimeOptions runtime_options, const config::Config&) {
                     // The config parameter is left unnamed above because with runtime_only it
                     // carries nothing but defaults.
                     return run_inspect_command(
                         state, arguments.front(), std::move(runtime_options),
                         *execution_requirements ? ExecutionRequirements::include : ExecutionRequirements::skip);
                   }));
  // Goes through the wrapper although its action is a placeholder: a bad runtime flag is reported
  // first, and the "not implemented" message appears only when the flags could be read.
  commands.push_back(test_command({.name = "deps",
                                   .usage = "deps [flags] [file]",
                                   .short_text = "Resolve and list the dependencies of a test",
                                   .arguments = ArgumentRule::exactly_one_script,
                                   .action = not_implemented_action("deps")},
                                  FlagSets::runtime_only, SystemEnvironment::excluded));
  // Of the wrapped commands, this one alone takes all flag sets and includes the system
  // environment; archive, inspect and deps exclude it.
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
  // Not wrapped, as it takes no script and needs no test flags; its action passes on the state
  // alone.
  commands.push_back(
      {.name = "stats",
       .usage = "stats [flags]",
       .short_text = "Show test metrics",
       .long_text = "Show test metrics.\n\n  Use the global --address flag to specify the URL to the API server.",
       .arguments = ArgumentRule::none,
       .hidden = true,
       .action = [](GlobalState& state, const std::vector<std::string>&) { return run_stats_command(state); }});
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
  // The action prints nothing and succeeds; the entry supplies the command's name, usage and
  // summary.
  commands.push_back({.name = "help",
                      .usage = "help [command]",
                      .short_text = "Help about any command",
                      .arguments = ArgumentRule::any,
                      .action = [](GlobalState&, const std::vector<std::string>&) -> base::Status { return {}; }});
  return commands;
}

}  // namespace vexa::cli

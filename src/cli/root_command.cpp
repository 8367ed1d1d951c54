/*
 * Turns the command line into one call of a command's action. Each execute builds a CLI11 app and,
 * beside it, a tree of nodes that ties every CLI11 subcommand to its CommandSpec. After parsing,
 * the deepest node that parsed is chosen, and run_node shows its help or sets up logging, checks
 * the arguments and runs the action. help_text walks the same tree, so it needs execute to have
 * built it first.
 */
#include "cli/root_command.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/message_format.h"
#include "cli/help.h"
#include "cli/logger_setup.h"
#include "cli/version.h"
#include "config/flags.h"

namespace vexa::cli {

using config::add_bool_flag;
using config::add_text_flag;
using config::add_text_list_flag;

// CLI11 keeps references to help and positional and writes to them while parsing, so a node must
// not move once its flags are added; this is why children are held by unique_ptr. The spec points
// into m_commands, which must stay unchanged while the tree exists.
struct RootCommand::Node {
  const CommandSpec* spec = nullptr;  // null for the root
  CLI::App* app = nullptr;
  Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;
  // Filled by CLI11 for ordinary commands; it stays empty for "x", whose words are read from the
  // app's remaining().
  std::vector<std::string> positional;
  bool help = false;

  // Recurses up to the root, which has no spec and gives the binary name, so a command "b" below
  // "a" gives "<binary> a b".
  std::string path(const std::string& binary_name) const {
    return parent == nullptr ? binary_name : parent->path(binary_name) + " " + spec->name;
  }
};

namespace {

struct RootApp {
  std::unique_ptr<CLI::App> app;
  bool version = false;
};

// CLI11 reports unexpected words in one sentence; the user is better served by naming the first one.
base::Error unexpected_arguments_error(const CLI::ParseError& error, const std::string& command_path) {
  // The words follow the first ": " in the message. A message ending in ": --foo=1 bar" is cut at
  // the space to "--foo=1", then at the equals sign to "--foo", and gives "unknown flag: --foo".
  std::string_view message = error.what();
  auto colon = message.find(": ");
  std::string first = colon == std::string_view::npos ? std::string(message) : std::string(message.substr(colon + 2));
  if (auto space = first.find(' '); space != std::string::npos) first.resize(space);
  if (first.starts_with("-")) {
    if (auto equals = first.find('='); equals != std::string::npos) first.resize(equals);
    return base::Error(base::format_message("unknown flag: %s", first));
  }
  return base::Error(base::format_message("unknown command %q for %q", first, command_path));
}

}  // namespace

RootCommand::RootCommand(GlobalState& state, std::vector<CommandSpec> commands)
    : m_state(state), m_commands(std::move(commands)), m_root(std::make_unique<Node>()) {}

RootCommand::~RootCommand() = default;

namespace {

// CLI11 takes the arguments last first.
std::vector<std::string> reversed(const std::vector<std::string>& arguments) {
  // CLI11's vector overload of parse takes its words from the back, so {"a", "b"} has to be passed
  // as {"b", "a"}.
  return std::vector<std::string>(arguments.rbegin(), arguments.rend());
}

// The flags write straight into the given struct, so a successful parse is all it takes to update
// the global state.
void add_global_flags(CLI::App& app, GlobalFlags& flags, const GlobalFlags& defaults) {
  add_text_list_flag(app, "--secret-source", flags.secret_source,
                     "setting secret sources for vexa file[=./path.fileformat],");
  add_text_flag(app, "--log-output", flags.log_output,
                "change the output for vexa logs, possible values are: 'stderr', 'stdout', 'none', "
                "'pelor[=host:port]', 'file[=./path.fileformat]'",
                defaults.log_output);
  add_text_flag(app, "--log-format", flags.log_format, "log output format", defaults.log_format);
  add_text_flag(app, "-c,--config", flags.config_file_path, "JSON config file", defaults.config_file_path);
  add_bool_flag(app, "--no-color", flags.no_color, "disable colored output");
  add_bool_flag(app, "-v,--verbose", flags.verbose, "enable verbose logging");
  add_bool_flag(app, "-q,--quiet", flags.quiet, "disable progress updates");
  add_text_flag(app, "-a,--address", flags.address, "address for the REST API server", defaults.address);
  add_bool_flag(app, "--profiling-enabled", flags.profiling_enabled,
                "enable profiling (pprof) endpoints, vexa's REST API should be enabled as well");
}

}  // namespace

base::Status RootCommand::execute(const std::vector<std::string>& arguments) {
  m_app = std::make_unique<CLI::App>("Orlune vexa is an easy-to-use, open-source load and performance testing tool",
                                     m_state.binary_name);
  CLI::App& app = *m_app;
  // CLI11's own help flag would end parse with an exception. It is removed, and the plain flag
  // added next only records the request.
  app.set_help_flag();
  app.add_flag("-h,--help", m_root->help, "Show help")->group("");
  bool version = false;
  app.add_flag("--version", version, "Show version information")->group("");
  add_global_flags(app, m_state.flags, m_state.default_flags);
  m_root->app = &app;

  // Builds the CLI11 tree beside our own nodes; CLI11 owns its subcommand objects.
  std::function<void(Node&, const std::vector<CommandSpec>&)> build = [&](Node& parent,
                                                                          const std::vector<CommandSpec>& specs) {
    // The loop keeps addresses of the specs, so it must run over the stored vectors and not over
    // copies.
    for (const auto& spec : specs) {
      auto node = std::make_unique<Node>();
      node->spec = &spec;
      node->parent = &parent;
      CLI::App* command = parent.app->add_subcommand(spec.name, spec.short_text);
      command->set_help_flag();
      // Lets a global flag stand after the command's name: an option the command does not know is
      // offered to its parent.
      command->fallthrough();
      command->add_flag("-h,--help", node->help, "help for " + spec.name);
      if (spec.hidden) command->group("");
      if (spec.name == "x") {
        // Extension subcommands parse their own flags.
        command->prefix_command();
      } else {
        // Takes none or any number of words, which leaves the count to check_arguments in
        // run_node.
        command->add_option("arguments", node->positional)->expected(0, -1);
      }
      if (spec.add_flags) spec.add_flags(*command);
      node->app = command;
      build(*node, spec.children);
      parent.children.push_back(std::move(node));
    }
  };
  // Nodes from an earlier execute point at subcommands that were destroyed with the previous app,
  // so they are dropped before the new tree is built.
  m_root->children.clear();
  build(*m_root, m_commands);

  try {
    // ExtrasError derives from ParseError, so its handler has to come first; other parse failures
    // keep CLI11's own wording.
    app.parse(reversed(arguments));
  } catch (const CLI::ExtrasError& error) {
    // The deepest command that parsed names the place of the unexpected word.
    Node* node = m_root.get();
    for (bool descended = true; descended;) {
      descended = false;
      for (auto& child : node->children) {
        if (child->app->parsed()) {
          node = child.get();
          descended = true;
          break;
        }
      }
    }
    return base::fail(unexpected_arguments_error(error, node->path(m_state.binary_name)));
  } catch (const CLI::ParseError& error) {
    return base::fail(error.what());
  }

  // Goes down one level at a time while some child was parsed. If several siblings were parsed,
  // the one added first is taken.
  Node* selected = m_root.get();
  for (bool descended = true; descended;) {
    descended = false;
    for (auto& child : selected->children) {
      if (child->app->parsed()) {
        selected = child.get();
        descended = true;
        break;
      }
    }
  }

  // No command was named. Version wins over help here, and a bare call prints the same help as
  // --help.
  if (selected == m_root.get()) {
    if (version) {
      m_state.stdout_writer->write(version_output(m_state.binary_name, base::extension_registry().get_all()));
      return {};
    }
    m_state.stdout_writer->write(help_text({}));
    return {};
  }
  return run_node(*selected);
}

base::Status RootCommand::run_node(Node& node) {
  std::vector<std::string> path;
  // Inserting at the front turns the walk from leaf to root into a path from root to leaf. The
  // root is left out because it has no spec.
  for (Node* at = &node; at->parent != nullptr; at = at->parent) path.insert(path.begin(), at->spec->name);
  if (node.help) {
    m_state.stdout_writer->write(help_text(path));
    return {};
  }
  // Runs after parsing, so the log flags have their final values, and after the --help exit, so
  // asking for help does not depend on a working log setup.
  if (auto setup = setup_loggers(m_state); !setup) return setup;
  m_state.logger->debug(fmt::format("vexa version: v{}", version_details()));

  // As a prefix command, "x" leaves its unparsed words in remaining(); the others collected theirs
  // in positional.
  std::vector<std::string> arguments = node.spec->name == "x" ? node.app->remaining() : node.positional;
  if (node.spec->name == "help") {
    m_state.stdout_writer->write(help_text(arguments));
    return {};
  }
  // "x" alone, "x help" and "x" followed by an unknown flag all show the help of "x"; any other
  // first word goes on to the checks below.
  if (node.spec->name == "x" &&
      (arguments.empty() || arguments.front() == "help" || arguments.front().starts_with("-"))) {
    m_state.stdout_writer->write(help_text(path));
    return {};
  }
  if (!node.spec->action) {
    // A command that only groups others shows its help.
    m_state.stdout_writer->write(help_text(path));
    return {};
  }
  // A wrong number or kind of arguments ends here, before the action has had any effect.
  if (auto checked = check_arguments(node.spec->arguments, arguments); !checked) return checked;
  return node.spec->action(m_state, arguments);
}

// Follows the names as far as they match and describes the last command found: a known command
// followed by an unknown word gives that command's help, and an unknown first word gives the
// root's.
std::string RootCommand::help_text(const std::vector<std::string>& path) const {
  HelpSubject subject;
  subject.binary_name = m_state.binary_name;
  subject.command_path = m_state.binary_name;
  const Node* node = m_root.get();
  subject.app_path.push_back(node->app);
  for (const auto& name : path) {
    auto found = std::find_if(node->children.begin(), node->children.end(),
                              [&](const auto& child) { return child->spec->name == name; });
    if (found == node->children.end()) break;
    node = found->get();
    subject.app_path.push_back(node->app);
    subject.command_path += " " + name;
  }
  subject.spec = node->spec;
  subject.app = node->app;
  // Only the root has no spec. Its help gets the top-level commands in their stored order, hidden
  // ones included.
  if (node->spec == nullptr) {
    std::vector<const CommandSpec*> commands;
    for (const auto& spec : m_commands) commands.push_back(&spec);
    return render_root_help(subject, commands);
  }
  return render_command_help(subject);
}

}  // namespace vexa::cli

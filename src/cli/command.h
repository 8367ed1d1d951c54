#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/global_state.h"

namespace CLI {
class App;
}

namespace vexa::cli {

// How many positional arguments a command takes.
enum class ArgumentRule : std::uint8_t {
  none,
  at_most_one,
  exactly_one,
  // Exactly one script: "-" for standard input or a path; a wrong count adds a reminder.
  exactly_one_script,
  // Anything: the command checks them itself.
  any,
};

using CommandAction = std::function<base::Status(GlobalState& state, const std::vector<std::string>& arguments)>;

// One command of the tree: what help shows of it, its arguments, its own flags and its action.
struct CommandSpec {
  std::string name;
  // The usage text after the binary name, such as "run [flags] [file]".
  std::string usage;
  std::string short_text;
  std::string long_text;
  // Help examples; "{{.}}" stands for the binary name.
  std::string examples;
  ArgumentRule arguments = ArgumentRule::none;
  bool hidden = false;
  // Flags of this command alone (global flags are added by the root).
  std::function<void(CLI::App& command)> add_flags;
  CommandAction action;
  std::vector<CommandSpec> children;
};

// A command whose feature is not built yet: it checks its arguments, then says so.
CommandAction not_implemented_action(std::string command_path);

// Checks the count against the rule: "accepts %d arg(s), received %d" and, for scripts, the reminder.
base::Status check_arguments(ArgumentRule rule, const std::vector<std::string>& arguments);

}  // namespace vexa::cli

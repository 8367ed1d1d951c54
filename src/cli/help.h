#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace vexa::cli {

struct CommandSpec;

// What help needs to know of one command and where it sits.
struct HelpSubject {
  const CommandSpec* spec = nullptr;
  const CLI::App* app = nullptr;
  // From the root down to this command, apps and specs alike (root spec is null).
  std::vector<const CLI::App*> app_path;
  std::string command_path;
  std::string binary_name;
};

// The root's own layout: core and additional commands, fixed flags, examples and documentation.
std::string render_root_help(const HelpSubject& root, const std::vector<const CommandSpec*>& commands);
// The standard layout of every other command: text, usage, subcommands, flags, global flags, examples.
std::string render_command_help(const HelpSubject& subject);
// Replaces "{{.}}" in a help example with the binary name.
std::string fill_example(const std::string& example_template, const std::string& binary_name);

}  // namespace vexa::cli

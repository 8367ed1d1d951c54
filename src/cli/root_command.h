#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "cli/global_state.h"

namespace CLI {
class App;
}

namespace vexa::cli {

// The `vexa` command: global flags, the command tree, help and version, and the dispatch to the
// command the user named.
class RootCommand {
 public:
  RootCommand(GlobalState& state, std::vector<CommandSpec> commands);
  ~RootCommand();
  RootCommand(const RootCommand&) = delete;
  RootCommand& operator=(const RootCommand&) = delete;

  // Parses the arguments (without the program path) and runs the chosen command.
  base::Status execute(const std::vector<std::string>& arguments);

  // The help text of the command at the path ({} for the root), as the user sees it.
  std::string help_text(const std::vector<std::string>& path) const;

  struct Node;

 private:
  base::Status run_node(Node& node);

  GlobalState& m_state;
  std::vector<CommandSpec> m_commands;
  std::unique_ptr<CLI::App> m_app;
  std::unique_ptr<Node> m_root;
};

// Every command of the program, in the order they are added to the root.
std::vector<CommandSpec> all_commands();

}  // namespace vexa::cli

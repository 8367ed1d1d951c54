/*
 * Opens the run's control API and decides how much a failed bind matters. start_run_api_server
 * builds the server around the surface, binds it and only then starts it; if binding fails, the
 * raw command line tells whether the user chose the address. snapshot_group_tree stands apart from
 * this and copies groups and checks into plain values.
 */
#include "cli/run_api_server.h"

#include "base/exit_code.h"
#include "base/message_format.h"

namespace vexa::cli {

bool address_given_on_command_line(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    // Words after "--" are not flags of this program, so {"run", "--", "-a"} gives false.
    if (argument == "--") break;
    if (argument == "-a" || argument == "--address" || argument.starts_with("--address=") ||
        argument.starts_with("-a=")) {
      return true;
    }
  }
  return false;
}

api::GroupSnapshot snapshot_group_tree(const js::modules::Group& group) {
  api::GroupSnapshot snapshot{.id = group.id(), .path = group.path(), .name = group.name(), .checks = {}, .groups = {}};
  for (const js::modules::Check* check : group.ordered_checks()) {
    snapshot.checks.push_back({.id = check->id(),
                               .path = check->path(),
                               .name = check->name(),
                               .passes = check->passes(),
                               .fails = check->fails()});
  }
  // Each child is copied with its whole subtree, in the group's own order, so the recursion goes
  // as deep as the groups are nested.
  for (const js::modules::Group* child : group.ordered_groups()) snapshot.groups.push_back(snapshot_group_tree(*child));
  return snapshot;
}

base::Result<std::unique_ptr<api::ControlServer>> start_run_api_server(GlobalState& state,
                                                                       api::ControlSurface surface) {
  base::Logger& logger = *state.logger;
  const std::string& address = state.flags.address;
  const auto profiling = state.flags.profiling_enabled ? api::Profiling::enabled : api::Profiling::disabled;
  auto server = std::make_unique<api::ControlServer>(api::ControlRouter(std::move(surface), profiling), logger);
  logger.debug(base::format_message("Starting the REST API server on %s", address));
  if (profiling == api::Profiling::enabled) logger.debug("Profiling exposed on http://" + address + "/debug/pprof/");
  if (auto listening = server->listen(address); !listening) {
    if (address_given_on_command_line(state.command_arguments)) {
      logger.error("Error from API server", {{"error", listening.error().message()}});
      return base::fail(base::Error::already_reported(base::ExitCode::api_server_failed));
    }
    logger.warning("Error from API server", {{"error", listening.error().message()}});
    // This is a success holding a null pointer, so callers must test the pointer as well as the
    // result.
    return std::unique_ptr<api::ControlServer>();
  }
  server->start();
  return server;
}

}  // namespace vexa::cli

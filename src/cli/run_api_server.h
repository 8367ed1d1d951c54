#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/control_server.h"
#include "api/control_surface.h"
#include "cli/global_state.h"
#include "js/modules/core/group_summary.h"

namespace vexa::cli {

// Whether the user gave --address (or -a) on the command line rather than leaving the default.
bool address_given_on_command_line(const std::vector<std::string>& arguments);

// A copy of the group tree for the control API, taken while the run goes on.
api::GroupSnapshot snapshot_group_tree(const js::modules::Group& group);

// Binds the run's control API on the --address flag and starts serving. A failure is reported as
// "Error from API server": at error level (exit code 106, already reported) when the address was
// given explicitly, else as a warning and the run goes on without the API (null result).
base::Result<std::unique_ptr<api::ControlServer>> start_run_api_server(GlobalState& state, api::ControlSurface surface);

}  // namespace vexa::cli

#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "cli/global_state.h"

namespace vexa::cli {

// The logger the script console writes to when --console-output names a file: it appends to the
// file (relative to the working directory) with the run logger's format and level, or JSON at
// level info when the run logs to a remote destination, and redacts the run's secrets.
base::Result<std::shared_ptr<base::Logger>> open_console_output(GlobalState& state, const std::string& path);

}  // namespace vexa::cli

#include "cli/run_command.h"

#include <optional>

#include "cli/test_run.h"

namespace vexa::cli {

base::Status run_test_command(GlobalState& state, const std::string& argument, config::RuntimeOptions runtime_options,
                              const config::Config& command_line) {
  // Stopping the run can still decide how it ends (crossed thresholds), so the error is read once
  // the run is gone.
  std::optional<base::Error> ended_with;
  {
    TestRun run(state, ended_with);
    base::Status step = run.load(argument, std::move(runtime_options), command_line);
    if (step) step = run.init();
    if (step) step = run.execute();
  }
  if (ended_with) return base::fail(std::move(*ended_with));
  return {};
}

}  // namespace vexa::cli

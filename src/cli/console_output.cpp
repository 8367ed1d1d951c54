/*
 * Opens a file logger for the script console, resolving a relative path against the working
 * directory and taking its settings from the run logger unless that one is remote.
 */
#include "cli/console_output.h"

#include "base/message_format.h"
#include "log/structured_logger.h"

namespace vexa::cli {

base::Result<std::shared_ptr<base::Logger>> open_console_output(GlobalState& state, const std::string& path) {
  std::string absolute = path;
  if (!path.starts_with("/")) {
    auto working_directory = state.get_working_directory();
    if (!working_directory) return base::fail(working_directory.error());
    absolute = *working_directory + "/" + path;
  }
  const bool standard = !state.logger_is_remote;
  auto logger =
      log::open_file_logger(absolute, standard ? state.logger->line_format() : log::LogFormat::json,
                            standard ? state.logger->level() : base::LogLevel::info, state.logger->redaction_hook());
  if (!logger) {
    // The message shows the path as the user gave it, and bad_config applies only if the cause
    // brought no exit code of its own.
    return base::fail(
        base::Error::wrap(logger.error(), base::format_message("could not open the console output file %q", path))
            .with_exit_code_if_none(base::ExitCode::bad_config));
  }
  return std::shared_ptr<base::Logger>(std::move(*logger));
}

}  // namespace vexa::cli

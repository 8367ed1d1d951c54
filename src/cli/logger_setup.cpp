#include "cli/logger_setup.h"

#include "base/message_format.h"

namespace vexa::cli {

base::Status setup_loggers(GlobalState& state) {
  auto& logger = *state.logger;
  if (state.flags.verbose) logger.set_level(log::LogLevel::debug);

  bool colors = false;
  const std::string& output = state.flags.log_output;
  if (output == "stderr") {
    logger.set_writer(state.stderr_writer);
    colors = !state.flags.no_color && state.stderr_writer->is_terminal();
  } else if (output == "stdout") {
    logger.set_writer(state.stdout_writer);
    colors = !state.flags.no_color && state.stdout_writer->is_terminal();
  } else if (output == "none") {
    logger.set_writer(nullptr);
  } else if (output.starts_with("pelor") || output.starts_with("file")) {
    // TODO: the log-file and pelor destinations arrive with the logging work; refuse them clearly until then.
    return base::fail(base::format_message("the log output %q is not implemented yet in this version of vexa", output));
  } else {
    return base::fail(base::format_message("unsupported log output '%s'", output));
  }

  if (state.flags.log_format == "raw") {
    logger.set_format(log::LogFormat::raw, false);
    logger.debug("Logger format: RAW");
  } else if (state.flags.log_format == "json") {
    logger.set_format(log::LogFormat::json, false);
    logger.debug("Logger format: JSON");
  } else {
    logger.set_format(log::LogFormat::text, colors);
    logger.debug("Logger format: TEXT");
  }
  return {};
}

void stop_loggers(GlobalState&) {
  // Nothing runs in the background yet: the console destinations write synchronously.
}

}  // namespace vexa::cli

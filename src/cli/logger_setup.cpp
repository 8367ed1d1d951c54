#include "cli/logger_setup.h"

#include "base/message_format.h"
#include "log/file_hook.h"
#include "log/pelor_hook.h"
#include "log/plain_line_logger.h"

namespace vexa::cli {

namespace {

constexpr std::chrono::seconds k_logger_stop_timeout{5};

// Secret sources are built with the loggers, whose redaction hides their values. This build
// cannot read secrets yet, so naming a source is refused rather than ignored. Only the kind is
// shown: a source's configuration may hold secrets itself.
base::Status check_secret_sources(const std::vector<std::string>& secret_sources) {
  if (secret_sources.empty()) return {};
  std::string_view kind = secret_sources.front();
  kind = kind.substr(0, kind.find('='));
  return base::fail(base::Error(base::format_message("secret sources are not available in this build yet: remove "
                                                     "the %q source from --secret-source (or VEXA_SECRET_SOURCE)",
                                                     kind))
                        .with_exit_code_if_none(base::ExitCode::bad_config));
}

}  // namespace

base::Status setup_loggers(GlobalState& state) {
  auto& logger = *state.logger;
  if (state.flags.verbose) logger.set_level(log::LogLevel::debug);
  // Whatever must reach the terminal when the main logger sends elsewhere is redacted the same way.
  if (state.fallback_logger) state.fallback_logger->share_redaction(logger.redaction_hook());

  bool colors = false;
  std::shared_ptr<log::AsyncHook> destination;
  const std::string& output = state.flags.log_output;
  if (output == "stderr") {
    logger.set_writer(state.stderr_writer);
    colors = !state.flags.no_color && state.stderr_writer->is_terminal();
  } else if (output == "stdout") {
    logger.set_writer(state.stdout_writer);
    colors = !state.flags.no_color && state.stdout_writer->is_terminal();
  } else if (output == "none") {
    logger.set_writer(nullptr);
  } else if (output.starts_with("pelor")) {
    auto config = log::pelor_config_from_line(output);
    if (!config) return std::unexpected(std::move(config.error()));
    destination = std::make_shared<log::PelorHook>(std::move(*config), state.fallback_logger);
    state.logger_is_remote = true;
    state.flags.log_format = "raw";
  } else if (output.starts_with("file")) {
    auto hook = log::file_hook_from_config_line(
        state.file_system, state.get_working_directory, state.fallback_logger,
        [target = state.logger.get()](const log::LogEntry& entry) { return target->format(entry); }, output);
    if (!hook) return std::unexpected(std::move(hook.error()));
    destination = std::move(*hook);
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

  if (destination) logger.add_destination(std::move(destination));
  log::PlainLineLogger::instance().redirect(state.logger);
  if (auto sources = check_secret_sources(state.flags.secret_source); !sources) return sources;
  return {};
}

void stop_loggers(GlobalState& state) {
  log::PlainLineLogger::instance().redirect(nullptr);
  if (!state.logger->stop_destinations(k_logger_stop_timeout) && state.fallback_logger) {
    state.fallback_logger->error(base::format_message("The logger didn't stop in %s", k_logger_stop_timeout));
  }
}

}  // namespace vexa::cli

/*
 * Applies the global flags to the main logger: level, writer or background destination, format,
 * and then the secret sources. The output choice comes before the format, because it decides
 * whether colors are possible and can force the format. Secret sources come last, as they are
 * given the configured logger, and the manager built from them shares its redaction hook. Stopping
 * detaches the plain line log first and then waits for the destinations.
 */
#include "cli/logger_setup.h"

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include "base/extension_registry.h"
#include "base/message_format.h"
#include "base/os_file_system.h"
#include "log/file_hook.h"
#include "log/pelor_hook.h"
#include "log/plain_line_logger.h"
#include "secrets/manager.h"
#include "secrets/source_set.h"

namespace vexa::cli {

namespace {

constexpr std::chrono::seconds k_logger_stop_timeout{5};

// The permission bits of a file on disk; nothing for other file systems (tests, archives).
std::function<std::optional<unsigned>(const std::string&)> disk_permissions(const GlobalState& state) {
  // Returns an empty function, not one that yields nothing, so a caller must test it before
  // calling. On disk the whole st_mode is passed on, file type bits included, and a failed stat
  // gives no value.
  if (dynamic_cast<const base::OsFileSystem*>(state.file_system.get()) == nullptr) return {};
  return [](const std::string& path) -> std::optional<unsigned> {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<unsigned>(info.st_mode);
  };
}

// Builds the sources named by --secret-source and the manager scripts read them through; every
// value the manager hands out is redacted from the main logger (and the loggers sharing its hook).
base::Status setup_secret_sources(GlobalState& state) {
  secrets::SourceParams params;
  params.logger = state.logger;
  params.environment = state.environment;
  params.file_system = state.file_system;
  if (state.get_working_directory) {
    // Failing to find the working directory is not an error here; the parameter just keeps its
    // default.
    if (auto directory = state.get_working_directory()) params.working_directory = std::move(*directory);
  }
  params.file_permissions = disk_permissions(state);
  auto constructors = secrets::source_constructors(base::extension_registry());
  if (!constructors) return base::fail(std::move(constructors.error()));
  auto sources = secrets::build_source_set(state.flags.secret_source, params, *constructors);
  // An exit code already carried by the error is kept; bad_config is only the default.
  if (!sources) return base::fail(std::move(sources.error()).with_exit_code_if_none(base::ExitCode::bad_config));
  state.secrets_manager = std::make_shared<secrets::Manager>(std::move(*sources), state.logger->redaction_hook());
  return {};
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
    // Replaces whatever format was asked for, so the selection below takes the raw branch for this
    // output.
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
    // Every format name other than "raw" and "json", the empty default included, ends up as text.
    // Colors are possible only for a console output that is a terminal.
    logger.set_format(log::LogFormat::text, colors);
    logger.debug("Logger format: TEXT");
  }

  if (destination) logger.add_destination(std::move(destination));
  log::PlainLineLogger::instance().redirect(state.logger);
  // A failure at this point returns with the destination attached and the line log redirected;
  // stop_loggers is what undoes both.
  if (auto sources = setup_secret_sources(state); !sources) return sources;
  return {};
}

void stop_loggers(GlobalState& state) {
  log::PlainLineLogger::instance().redirect(nullptr);
  // The line log was detached above, so it adds no new entries while the destinations finish. A
  // timeout is reported through the fallback logger, because the main one may depend on the
  // destination that is stuck.
  if (!state.logger->stop_destinations(k_logger_stop_timeout) && state.fallback_logger) {
    state.fallback_logger->error(base::format_message("The logger didn't stop in %s", k_logger_stop_timeout));
  }
}

}  // namespace vexa::cli

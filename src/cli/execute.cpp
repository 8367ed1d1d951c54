/*
 * Runs one command line through to its exit status. A cancellable context and a crash reporter are
 * set up first, then the command tree is executed, and a returned error or an escaped exception
 * becomes a status and a log entry. Afterwards the context is cancelled and then the loggers are
 * stopped, so errors must be logged before that point.
 */
#include "cli/execute.h"

#include <cstdlib>
#include <exception>

#include "base/crash_handler.h"
#include "base/message_format.h"
#include "cli/logger_setup.h"
#include "cli/root_command.h"

namespace vexa::cli {

namespace {

void log_error(GlobalState& state, const std::string& text, const base::LogFields& fields) {
  state.logger->error(text, fields);
  // Repeated here so that the error does not depend on the remote destination alone.
  if (state.logger_is_remote) state.fallback_logger->error(text, fields);
}

// While a command runs, an exception that escapes any thread is logged like a command's panic,
// and the loggers are stopped so that a log file or remote destination receives it.
class CrashReporting {
 public:
  explicit CrashReporting(GlobalState& state) {
    base::set_crash_reporter([&state](const std::string& message) {
      log_error(state, message, {});
      stop_loggers(state);
    });
  }
  // The reporter refers to the state, so it must not outlive this scope. Copying is disabled
  // because a copy's destructor would remove the reporter early.
  ~CrashReporting() { base::set_crash_reporter(nullptr); }
  CrashReporting(const CrashReporting&) = delete;
  CrashReporting& operator=(const CrashReporting&) = delete;
};

}  // namespace

int execute_command_line(GlobalState& state) { return execute_command_line(state, all_commands()); }

int execute_command_line(GlobalState& state, std::vector<CommandSpec> commands) {
  state.context = state.context.with_cancel();
  int exit_code = -1;
  CrashReporting crash_reporting(state);
  try {
    RootCommand root(state, std::move(commands));
    std::vector<std::string> arguments;
    if (!state.command_arguments.empty()) {
      // Skips the first entry; the check above matters because stepping past the start of an empty
      // vector is undefined.
      arguments.assign(state.command_arguments.begin() + 1, state.command_arguments.end());
    }
    base::Status status = root.execute(arguments);
    if (status) {
      exit_code = 0;
    } else {
      const base::Error& error = status.error();
      if (auto code = error.exit_code()) exit_code = static_cast<int>(*code);
      // An error already reported still sets the exit code above.
      if (!error.is(base::ErrorKind::already_reported)) {
        base::FormattedError formatted = base::format_error(error);
        base::LogFields fields;
        for (auto& [name, value] : formatted.fields) fields.emplace_back(name, value);
        log_error(state, formatted.text, fields);
      }
    }
  } catch (const std::exception& failure) {
    exit_code = static_cast<int>(base::ExitCode::panic);
    log_error(state, base::format_message("unexpected vexa panic: %s\n%s", failure.what(), base::current_call_stack()),
              {});
  } catch (...) {
    exit_code = static_cast<int>(base::ExitCode::panic);
    log_error(state,
              base::format_message("unexpected vexa panic: %s\n%s", "unknown failure", base::current_call_stack()), {});
  }
  state.context.cancel();
  stop_loggers(state);
  return exit_code;
}

void execute_with_global_state(GlobalState& state) {
  int exit_code = execute_command_line(state);
  state.os_exit(exit_code);
  // Reached only if the state's exit function returns; it keeps the noreturn promise.
  std::_Exit(exit_code);
}

}  // namespace vexa::cli

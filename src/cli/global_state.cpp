/*
 * Assembles the process-wide state handed to commands from the real arguments, environment,
 * descriptors and system calls. The environment is parsed first, because terminal detection, the
 * user directories and the flags all depend on it; the flags then decide the main logger's first
 * level and colors. Both console writers share one mutex, and both loggers start out on the stderr
 * writer. File access, working directory, exit and signals are stored as replaceable members.
 */
#include "cli/global_state.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "base/os_file_system.h"
#include "base/process_signals.h"

namespace vexa::cli {

namespace {

// An XDG value counts only when it is an absolute path. With XDG_CONFIG_HOME=conf and HOME=/home/u
// the result is /home/u/.config; when HOME is missing or empty too, the relative fallback is
// returned.
std::string user_directory(const Environment& environment, const char* xdg_variable, const char* home_suffix,
                           const char* fallback) {
  if (auto found = environment.find(xdg_variable);
      found != environment.end() && !found->second.empty() && found->second.starts_with("/")) {
    return found->second;
  }
  if (auto home = environment.find("HOME"); home != environment.end() && !home->second.empty()) {
    return (std::filesystem::path(home->second) / home_suffix).string();
  }
  return fallback;
}

// Prefers the target of /proc/self/exe, so a program started through a symbolic link reports the
// real file's name. The name it was invoked by is used only when that link can't be read.
std::string binary_name_of(const std::string& program_path) {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && !executable.filename().empty()) return executable.filename().string();
  if (!program_path.empty()) return std::filesystem::path(program_path).filename().string();
  return "vexa";
}

}  // namespace

// When a name occurs twice the first entry wins, since emplace doesn't replace an existing key. A
// null array gives an empty map.
Environment parse_environment(char** environ_entries) {
  Environment environment;
  for (char** entry = environ_entries; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals == std::string_view::npos) {
      environment.emplace(std::string(text), "");
    } else {
      environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
  }
  return environment;
}

bool is_terminal(int fd, const Environment& environment) {
  if (auto term = environment.find("TERM"); term != environment.end() && term->second == "dumb") return false;
  return ::isatty(fd) == 1;
}

std::unique_ptr<GlobalState> make_global_state(int argc, char** argv, char** environ_entries) {
  auto state = std::make_unique<GlobalState>();
  state->command_arguments.assign(argv, argv + argc);
  state->environment = parse_environment(environ_entries);

  state->output_mutex = std::make_shared<std::mutex>();
  const bool stdout_terminal = is_terminal(STDOUT_FILENO, state->environment);
  const bool stderr_terminal = is_terminal(STDERR_FILENO, state->environment);
  state->stdout_writer = std::make_shared<log::ConsoleWriter>(STDOUT_FILENO, state->output_mutex, stdout_terminal);
  state->stderr_writer = std::make_shared<log::ConsoleWriter>(STDERR_FILENO, state->output_mutex, stderr_terminal);
  state->stdin_stream = &std::cin;

  state->user_config_directory = user_directory(state->environment, "XDG_CONFIG_HOME", ".config", ".config");
  const std::string cache_directory = user_directory(state->environment, "XDG_CACHE_HOME", ".cache", ".cache");
  state->binary_name = binary_name_of(argc > 0 ? argv[0] : "");
  state->default_flags = default_global_flags(state->user_config_directory, cache_directory);
  state->flags = global_flags_from_environment(state->default_flags, state->environment, state->command_arguments);

  state->logger = std::make_shared<log::StructuredLogger>(
      state->stderr_writer, state->flags.verbose ? log::LogLevel::debug : log::LogLevel::info);
  // A provisional format for messages logged before setup_loggers runs, which sets the writer and
  // format again from the flags.
  state->logger->set_format(log::LogFormat::text, stderr_terminal && !state->flags.no_color);
  state->fallback_logger = std::make_shared<log::StructuredLogger>(state->stderr_writer, log::LogLevel::info);
  state->events = std::make_unique<base::EventBus>(*state->logger);

  state->file_system = std::make_shared<base::OsFileSystem>();
  state->get_working_directory = []() -> base::Result<std::string> {
    // The error_code overload keeps a failure, such as a deleted directory, from being thrown; it
    // becomes an error result instead.
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    if (error) return base::fail("could not determine the working directory: " + error.message());
    return path.string();
  };
  state->os_exit = [](int code) {
    // Nothing is buffered in the console writers; flush what the C library may hold, then leave
    // without running static destructors that could race threads still ending.
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(code);
  };
  state->signal_notify = [](base::Channel<int> channel, std::initializer_list<int> signals) {
    base::SignalDispatcher::instance().notify(std::move(channel), signals);
  };
  state->signal_stop = [](const base::Channel<int>& channel) { base::SignalDispatcher::instance().stop(channel); };
  return state;
}

}  // namespace vexa::cli

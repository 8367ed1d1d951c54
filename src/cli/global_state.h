#pragma once

#include <atomic>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "base/event_bus.h"
#include "base/file_system.h"
#include "cli/global_flags.h"
#include "log/console_writer.h"
#include "log/structured_logger.h"

namespace vexa::secrets {
class Manager;
}

namespace vexa::cli {

// Set once when a script marks the test failed; read when the run ends.
class TestStatus {
 public:
  void mark_failed() { m_failed.store(true); }
  bool failed() const { return m_failed.load(); }

 private:
  std::atomic<bool> m_failed{false};
};

// Anonymous usage facts gathered during a run.
struct UsageReport {
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> lists;
};

// The process as every command sees it. Nothing below the command layer touches the real
// environment, streams, signals or exit; tests substitute any of them.
struct GlobalState {
  base::Context context = base::Context::background();
  std::shared_ptr<base::FileSystem> file_system;
  std::function<base::Result<std::string>()> get_working_directory;
  std::string user_config_directory;
  std::string binary_name = "vexa";
  std::vector<std::string> command_arguments;
  Environment environment;
  std::unique_ptr<base::EventBus> events;
  GlobalFlags default_flags;
  GlobalFlags flags;
  std::shared_ptr<std::mutex> output_mutex;
  std::shared_ptr<log::ConsoleWriter> stdout_writer;
  std::shared_ptr<log::ConsoleWriter> stderr_writer;
  std::istream* stdin_stream = nullptr;
  std::function<void(int)> os_exit;
  std::function<void(base::Channel<int>, std::initializer_list<int>)> signal_notify;
  std::function<void(const base::Channel<int>&)> signal_stop;
  std::shared_ptr<log::StructuredLogger> logger;
  // Always plain text on standard error at info level, for messages that must reach the terminal
  // when the main logger writes elsewhere.
  std::shared_ptr<log::StructuredLogger> fallback_logger;
  // Whether the main logger sends to a remote destination.
  bool logger_is_remote = false;
  UsageReport usage;
  TestStatus test_status;
  // Made with the loggers from --secret-source; scripts read secrets through it.
  std::shared_ptr<secrets::Manager> secrets_manager;
};

// Builds the state from the real process: its arguments, environment and streams.
std::unique_ptr<GlobalState> make_global_state(int argc, char** argv, char** environ_entries);

// Splits "NAME=value" entries at the first "="; an entry without one becomes a name with no value.
Environment parse_environment(char** environ_entries);

// Whether output to the descriptor should be treated as a terminal: never when TERM is "dumb".
bool is_terminal(int fd, const Environment& environment);

}  // namespace vexa::cli

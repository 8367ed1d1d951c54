#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "debug/breakpoint_manager.h"
#include "debug/dap_handler.h"
#include "debug/dap_manager.h"
#include "debug/dap_server.h"
#include "debug/line_source.h"
#include "debug/one_shot_signal.h"
#include "debug/text_output.h"
#include "log/plain_line_logger.h"
#include "log/redaction_hook.h"

namespace vexa::debug {

// The environment variable naming the debug adapter's listen address.
inline constexpr std::string_view k_dap_address_variable = "VEXA_DEBUG_DAP";

enum class DebugMode : std::uint8_t {
  // A `breakpoint` call waits for a line on standard input; captures are printed.
  standard_input,
  // An IDE drives the pauses over the Debug Adapter Protocol.
  adapter,
};

struct DebugSessionSettings {
  // Empty chooses the standard-input mode.
  std::string dap_address;
  // Standard-input mode's resume lines; null reads the process's standard input.
  std::shared_ptr<LineSource> input;
  // Prompts and capture lines; null writes to standard error.
  std::shared_ptr<TextOutput> error_output;
  // The files the IDE may read ("source"); null refuses every read.
  SourceReader read_source;
  // The secrets hidden in capture lines and variables; null hides nothing.
  std::shared_ptr<log::RedactionHook> redaction;
  // Relative paths shown to the IDE are taken from here; empty is the working directory.
  std::string script_dir;
  // Null is the process's diagnostic line log.
  log::PlainLineLogger* diagnostics = nullptr;
};

// Everything the debugger runs for one process: the breakpoint manager, the mode, and either the
// standard-input resume listener or the debug adapter with its server. Stopping it waits for its
// tasks and lets every waiting VU go.
class DebugSession {
 public:
  // Starts the mode's task. In adapter mode the server listens before this returns, so an
  // unusable address is this call's error.
  static base::Result<std::shared_ptr<DebugSession>> start(DebugSessionSettings settings);
  ~DebugSession();
  DebugSession(const DebugSession&) = delete;
  DebugSession& operator=(const DebugSession&) = delete;

  DebugMode mode() const { return m_mode; }
  BreakpointManager& manager() { return m_manager; }
  // Given by the IDE's "configurationDone" or "disconnect"; every VU waits for it at its first call.
  OneShotSignal& ready() { return m_ready; }
  TextOutput& error_output() { return *m_error_output; }
  log::PlainLineLogger& diagnostics() { return *m_diagnostics; }
  // The adapter's server; null in standard-input mode.
  DapServer* server() { return m_server.get(); }
  // The text with every registered secret replaced.
  std::string redact(std::string_view text) const;
  bool redacts() const { return m_redaction && m_redaction->active(); }

  // Ends the tasks, gives the ready signal and resumes every pause for good. Idempotent.
  void stop();

 private:
  explicit DebugSession(DebugSessionSettings& settings);
  void listen_for_resume_lines();

  DebugMode m_mode;
  log::PlainLineLogger* m_diagnostics;
  BreakpointManager m_manager;
  OneShotSignal m_ready;
  std::shared_ptr<TextOutput> m_error_output;
  std::shared_ptr<log::RedactionHook> m_redaction;
  std::shared_ptr<LineSource> m_input;
  std::thread m_input_task;
  std::unique_ptr<BreakpointManagerAdapter> m_adapter;
  std::unique_ptr<DapHandler> m_handler;
  std::unique_ptr<DapServer> m_server;
  bool m_stopped = false;
};

// Starts a session in the mode that VEXA_DEBUG_DAP chooses, read through `lookup_environment`
// (the settings' address is replaced by it).
base::Result<std::shared_ptr<DebugSession>> start_debug_session_from_environment(
    const std::function<std::optional<std::string>(const std::string&)>& lookup_environment,
    DebugSessionSettings settings);

// The session the run started, which the debug script module uses instead of starting its own.
void install_process_debug_session(std::shared_ptr<DebugSession> session);
std::shared_ptr<DebugSession> process_debug_session();

}  // namespace vexa::debug

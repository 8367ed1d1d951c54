/*
 * Sets up the debugger of one process and takes it down again. With an empty adapter address, one
 * thread turns input lines into a resume of all VUs; otherwise the breakpoint manager, adapter,
 * handler and server are chained so that pauses reach the IDE. Both modes share the manager and
 * the ready signal, which stop() releases; the destructor runs stop() too.
 */
#include "debug/debug_session.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace vexa::debug {

DebugSession::DebugSession(DebugSessionSettings& settings)
    : m_mode(settings.dap_address.empty() ? DebugMode::standard_input : DebugMode::adapter),
      m_diagnostics(settings.diagnostics != nullptr ? settings.diagnostics : &log::PlainLineLogger::instance()),
      m_manager(*m_diagnostics),
      m_error_output(settings.error_output ? std::move(settings.error_output)
                                           : std::make_shared<StandardErrorOutput>()),
      m_redaction(std::move(settings.redaction)) {}

base::Result<std::shared_ptr<DebugSession>> DebugSession::start(DebugSessionSettings settings) {
  std::shared_ptr<DebugSession> session(new DebugSession(settings));
  if (session->m_mode == DebugMode::standard_input) {
    session->m_input = settings.input ? std::move(settings.input) : std::make_shared<FileDescriptorLineSource>(0);
    // The thread holds a raw pointer: a shared one would keep the session alive from its own task,
    // and the destructor that joins the task would never run.
    session->m_input_task = std::thread([raw = session.get()] { raw->listen_for_resume_lines(); });
    return session;
  }
  session->m_adapter = std::make_unique<BreakpointManagerAdapter>(session->m_manager);
  session->m_handler =
      std::make_unique<DapHandler>(*session->m_adapter, session->m_ready, std::move(settings.read_source),
                                   settings.script_dir, *session->m_diagnostics);
  session->m_server = std::make_unique<DapServer>(settings.dap_address, *session->m_handler, *session->m_diagnostics);
  if (auto listening = session->m_server->listen(); !listening) return base::fail(listening.error());
  // The sink and the manager's callbacks are set before start() lets a client in, so a served
  // client finds them in place.
  session->m_handler->set_sink(session->m_server.get());
  DapHandler* handler = session->m_handler.get();
  session->m_manager.set_on_stopped(
      [handler](std::uint64_t vu_id, const std::string&, std::int64_t) { handler->send_stopped_event(vu_id); });
  session->m_manager.set_on_thread(
      [handler](std::uint64_t vu_id, std::string_view reason) { handler->send_thread_event(vu_id, reason); });
  session->m_server->start();
  return session;
}

DebugSession::~DebugSession() { stop(); }

void DebugSession::listen_for_resume_lines() {
  // The text of the line does not matter: an empty line is still a value, so Enter alone resumes
  // the VUs.
  while (auto line = m_input->read_line()) {
    m_error_output->write("[vexa-debug] Resuming all paused VUs...\n");
    m_manager.resume_all(ResumeAction::continue_running);
  }
  // Once standard input has ended nothing can resume a pause any more: let every VU run on.
  m_manager.set_disconnected();
}

void DebugSession::stop() {
  if (m_stopped) return;
  m_stopped = true;
  if (m_server) m_server->stop();
  // Wakes the waiting read; without it the join below would last until the next input line.
  if (m_input) m_input->close();
  if (m_input_task.joinable()) m_input_task.join();
  // VUs may still be waiting for an IDE that never came.
  m_ready.give();
  m_manager.set_disconnected();
}

std::string DebugSession::redact(std::string_view text) const {
  std::string message(text);
  if (!redacts()) return message;
  log::LogFields fields;
  // The hook works on log entries, so the text is wrapped in a throwaway one and the hook edits
  // the copy in place.
  log::LogEntry entry{std::chrono::system_clock::now(), base::LogLevel::info, text, fields};
  m_redaction->fire(entry, message, fields);
  return message;
}

base::Result<std::shared_ptr<DebugSession>> start_debug_session_from_environment(
    const std::function<std::optional<std::string>(const std::string&)>& lookup_environment,
    DebugSessionSettings settings) {
  // Only the variable can choose the adapter: when it is unset or empty, the session reads resume
  // lines instead.
  settings.dap_address.clear();
  if (lookup_environment) {
    if (auto address = lookup_environment(std::string(k_dap_address_variable))) settings.dap_address = *address;
  }
  return DebugSession::start(std::move(settings));
}

namespace {
std::mutex g_process_session_mutex;
std::shared_ptr<DebugSession> g_process_session;
}  // namespace

void install_process_debug_session(std::shared_ptr<DebugSession> session) {
  std::lock_guard lock(g_process_session_mutex);
  g_process_session = std::move(session);
}

std::shared_ptr<DebugSession> process_debug_session() {
  std::lock_guard lock(g_process_session_mutex);
  return g_process_session;
}

}  // namespace vexa::debug

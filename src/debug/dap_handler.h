#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "debug/dap_manager.h"
#include "debug/dap_message.h"
#include "debug/one_shot_signal.h"
#include "debug/variable_references.h"
#include "log/plain_line_logger.h"

namespace vexa::debug {

// Where events go: the server's connection.
class DapMessageSink {
 public:
  virtual ~DapMessageSink() = default;
  // Sends one whole message; fails with "no DAP connection" while no client is connected.
  virtual base::Status send(DapMessage message) = 0;
};

// Reads a source file for the IDE, given its absolute path. Only the test's own files may be read.
using SourceReader = std::function<base::Result<std::string>(const std::string& path)>;

// Turns each request into its responses and events. Reaches the manager only through DapManager,
// and never holds its own lock while calling the manager or the network.
class DapHandler {
 public:
  // An empty script directory is the process's working directory.
  DapHandler(DapManager& manager, OneShotSignal& ready, SourceReader read_source, std::string script_dir = {},
             log::PlainLineLogger& diagnostics = log::PlainLineLogger::instance());

  // Events are sent only once a sink is set.
  void set_sink(DapMessageSink* sink);

  // The messages to send, in order; nothing for a message that is not a request.
  std::vector<DapMessage> handle_message(const DapMessage& message);

  void send_stopped_event(std::uint64_t vu_id);
  void send_thread_event(std::uint64_t vu_id, std::string_view reason);

  // The client went away without "disconnect": handled as if it had sent one, so no VU waits on.
  void connection_lost();

  // A path as the adapter shows and reads it: absolute ones unchanged, others under the script
  // directory, lexically cleaned.
  std::string absolute_path(std::string_view path) const;

 private:
  std::vector<DapMessage> set_breakpoints(const DapMessage& request);
  std::vector<DapMessage> threads(const DapMessage& request);
  std::vector<DapMessage> stack_trace(const DapMessage& request);
  std::vector<DapMessage> scopes(const DapMessage& request);
  std::vector<DapMessage> variables(const DapMessage& request);
  std::vector<DapMessage> continue_all(const DapMessage& request);
  std::vector<DapMessage> next(const DapMessage& request);
  std::vector<DapMessage> disconnect(const DapMessage& request);
  std::vector<DapMessage> source(const DapMessage& request);
  // Forgets every handed-out reference, the scopes' included, so a restarted number is never
  // mistaken for an earlier stop's scope.
  void clear_references();
  void log(std::string_view line) const;

  DapManager& m_manager;
  OneShotSignal& m_ready;
  SourceReader m_read_source;
  std::string m_script_dir;
  log::PlainLineLogger& m_diagnostics;
  VariableReferences m_references;

  std::mutex m_mutex;
  std::map<std::uint64_t, std::int64_t> m_vu_scopes;
  DapMessageSink* m_sink = nullptr;
};

}  // namespace vexa::debug

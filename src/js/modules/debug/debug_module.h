#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "debug/debug_session.h"
#include "js/engine/module.h"

namespace vexa::js::modules {

struct DebugModuleSettings {
  // Standard-input mode's resume lines; null is the process's standard input.
  std::shared_ptr<debug::LineSource> input;
  // Prompts and capture lines; null is standard error.
  std::shared_ptr<debug::TextOutput> error_output;
  // Null is the process's diagnostic line log.
  log::PlainLineLogger* diagnostics = nullptr;
  // Null takes the secrets of the init stage's logger when it is the structured logger.
  std::shared_ptr<log::RedactionHook> redaction;
};

// "vexa/x/debug": line, breakpoint, capture and enterScope. It uses the session the run installed
// (debug::install_process_debug_session); without one it starts its own at the first import, in
// the mode VEXA_DEBUG_DAP chooses, and stops it when the module goes away. A session that could
// not start (the adapter cannot listen) fails every debug call with its error, so the run ends
// with it instead of VUs waiting for an IDE that can never come.
class DebugModule final : public Module {
 public:
  explicit DebugModule(DebugModuleSettings settings = {});
  ~DebugModule() override;
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;

  // The module's session once the first instance was made (for tests).
  std::shared_ptr<debug::DebugSession> session();

 private:
  base::Result<std::shared_ptr<debug::DebugSession>> session_for(VU& vu);

  DebugModuleSettings m_settings;
  std::mutex m_mutex;
  std::optional<base::Result<std::shared_ptr<debug::DebugSession>>> m_session;
  bool m_owns_session = false;
};

}  // namespace vexa::js::modules

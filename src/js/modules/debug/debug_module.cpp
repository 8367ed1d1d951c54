/*
 * Gives each VU runtime its debug calls and joins them to one debug session. DebugModule adopts or
 * starts that session at the first instance and hands the same result, good or failed, to the
 * later ones. A call goes through first_call() before it does its own work. line and breakpoint
 * then read a location and may block in pause(), while capture and enterScope feed the manager the
 * values and scopes from which a pause in adapter mode takes its variables. When reading an
 * argument fails, the call returns at once with the exception pending.
 */
#include "js/modules/debug/debug_module.h"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "base/message_format.h"
#include "js/engine/binding.h"
#include "js/modules/debug/capture_serializer.h"
#include "js/modules/debug/script_value_store.h"
#include "js/modules/debug/signal_wait.h"
#include "js/modules/debug/test_source_reader.h"
#include "js/modules/debug/variable_snapshot.h"
#include "js/run/init_environment.h"
#include "js/run/vu_state.h"
#include "log/structured_logger.h"

namespace vexa::js::modules {

namespace {

// Where a `line` or `breakpoint` call stands.
struct Location {
  std::int64_t line = 0;
  std::string file;
  std::int64_t scope = 0;
};

// The property names a call reads, made once per runtime: a `line` call then creates no key strings.
struct PropertyKeys {
  v8::Global<v8::String> line;
  v8::Global<v8::String> file;
  v8::Global<v8::String> scope;

  // exports() runs this before the script can reach line or breakpoint, whose read_location()
  // needs the keys.
  void make(JsLock& js) {
    line.Reset(js.isolate, js.internalized_string("line"));
    file.Reset(js.isolate, js.internalized_string("file"));
    scope.Reset(js.isolate, js.internalized_string("scope"));
  }
};

// False with the exception pending (undefined or null instead of an object, a throwing getter).
bool read_integer_property(JsLock& js, v8::Local<v8::Object> object, v8::Local<v8::Value> key, std::int64_t& target) {
  v8::Local<v8::Value> value;
  // Script conversion rules apply: "7" reads as 7, 2.7 as 2, and a missing property, being
  // undefined, as 0.
  return object->Get(js.context, key).ToLocal(&value) && value->IntegerValue(js.context).To(&target);
}

bool read_integer_property(JsLock& js, v8::Local<v8::Object> object, std::string_view key, std::int64_t& target) {
  return read_integer_property(js, object, js.string(key), target);
}

bool read_text_property(JsLock& js, v8::Local<v8::Object> object, v8::Local<v8::Value> key, std::string& target) {
  v8::Local<v8::Value> value;
  v8::Local<v8::String> text;
  // A missing property does not fail: it reads as the text "undefined". A symbol makes ToString
  // throw.
  if (!object->Get(js.context, key).ToLocal(&value) || !value->ToString(js.context).ToLocal(&text)) return false;
  // Written into the caller's buffer: a `line` call reuses its capacity instead of allocating.
  const int length = text->Utf8Length(js.isolate);
  // The length is in UTF-8 bytes without a terminator, which matches the NO_NULL_TERMINATION write
  // below, so the text fills the buffer exactly. A lone surrogate becomes U+FFFD, three bytes in
  // both calls.
  target.resize(static_cast<std::size_t>(length));
  text->WriteUtf8(js.isolate, target.data(), length, nullptr,
                  v8::String::NO_NULL_TERMINATION | v8::String::REPLACE_INVALID_UTF8);
  return true;
}

bool read_text_property(JsLock& js, v8::Local<v8::Object> object, std::string_view key, std::string& target) {
  return read_text_property(js, object, js.string(key), target);
}

// Reads line, file and scope in that order and stops at the first failure. The location may then
// be half updated, so callers return without using it.
bool read_location(JsLock& js, const PropertyKeys& keys, v8::Local<v8::Value> argument, Location& location) {
  v8::Local<v8::Object> object;
  return argument->ToObject(js.context).ToLocal(&object) &&
         read_integer_property(js, object, keys.line.Get(js.isolate), location.line) &&
         read_text_property(js, object, keys.file.Get(js.isolate), location.file) &&
         read_integer_property(js, object, keys.scope.Get(js.isolate), location.scope);
}

class DebugInstance final : public Instance {
 public:
  DebugInstance(VU& vu, base::Result<std::shared_ptr<debug::DebugSession>> session)
      : m_vu(vu), m_session(std::move(session)), m_values(ScriptValueStore::create()) {}

  // Runs with the runtime's isolate locked: this runtime's values leave the manager, then their
  // handles are released inside the isolate.
  ~DebugInstance() override {
    // Passes the store's address, the same pointer that each value from keep() carries as its
    // owner.
    if (m_session) (*m_session)->manager().forget_values_of(m_values.get());
    m_values->close();
  }

  Exports exports(JsLock& js) override {
    m_keys.make(js);
    ExportsBuilder builder(js);
    builder.method<&DebugInstance::line>("line", this)
        .method<&DebugInstance::breakpoint>("breakpoint", this)
        .method<&DebugInstance::capture>("capture", this)
        .method<&DebugInstance::enter_scope>("enterScope", this);
    Exports exports = builder.build(js);
    // The calls are offered as named exports; a default set by build() is dropped.
    exports.default_export.Clear();
    return exports;
  }

  void line(JsLock& js, v8::Local<v8::Value> where);
  void breakpoint(JsLock& js, v8::Local<v8::Value> where);
  void capture(JsLock& js, v8::Local<v8::Value> variable, v8::Local<v8::Value> value);
  void enter_scope(JsLock& js, std::int64_t scope, std::int64_t parent);

 private:
  // The work at the start of every call: resolve the VU id, and at the very first call register
  // the VU and, with an IDE, wait until it is ready. False when the call must end at once.
  bool first_call(JsLock& js);
  // Pauses the VU here until it is resumed; false when the VU is being terminated.
  bool pause(JsLock& js, debug::StopClaim claim);
  std::vector<debug::VariableSnapshot> visible_variables(JsLock& js);
  debug::DebugSession& session() { return **m_session; }
  bool adapter_mode() { return session().mode() == debug::DebugMode::adapter; }
  std::function<std::string(std::string_view)> redactor() {
    // An empty function stands for "nothing to redact", and capture_line_text() then skips its
    // copy. Otherwise the lambda shares ownership of the session and may outlive this call.
    if (!session().redacts()) return {};
    return [session = *m_session](std::string_view text) { return session->redact(text); };
  }

  VU& m_vu;
  // May hold an error, in which case session() must not be called. first_call() keeps to this by
  // throwing the error before a debug call gets further, so the import itself still succeeds.
  base::Result<std::shared_ptr<debug::DebugSession>> m_session;
  std::shared_ptr<ScriptValueStore> m_values;
  // Stays 0 until the VU has a state, so values captured in init code are stored under VU 0.
  std::uint64_t m_vu_id = 0;
  bool m_vu_id_resolved = false;
  bool m_inited = false;
  PropertyKeys m_keys;
  // Reused by line and breakpoint calls. pause() and visible_variables() read it, so a successful
  // read_location() must come before them.
  Location m_location;
  fmt::memory_buffer m_trace;
};

bool DebugInstance::first_call(JsLock& js) {
  if (!m_session) {
    throw_error(js, m_session.error());
    return false;
  }
  debug::BreakpointManager& manager = session().manager();
  // Stands before the m_inited return because the state may appear only after the first call: init
  // calls run as VU 0, and the first call that finds a state switches to the real id and registers
  // it.
  if (!m_vu_id_resolved) {
    if (const VuState* state = m_vu.state()) {
      m_vu_id = state->vu_id;
      m_vu_id_resolved = true;
      manager.ensure_vu_state(m_vu_id);
    }
  }
  if (m_inited) return true;
  // Set before the wait, so a wait that fails is not repeated at the next call.
  m_inited = true;
  // Init code has no VU record of its own: every runtime's init-time calls count as VU 0.
  if (!m_vu_id_resolved) manager.ensure_vu_state(0);
  if (!adapter_mode()) return true;
  return wait_for_signal(js, session().ready(), nullptr);
}

// Takes the snapshots here, on the runtime's own thread, because ScriptValueStore::get() may be
// used only there. The visible set depends on both the VU id and the scope of m_location.
std::vector<debug::VariableSnapshot> DebugInstance::visible_variables(JsLock& js) {
  std::vector<debug::VariableSnapshot> variables;
  VariableSnapshotter snapshotter(js, redactor());
  for (const auto& visible : session().manager().visible_variables_in_scope(m_vu_id, m_location.scope)) {
    if (!visible.value) continue;
    // A value another runtime captured under the same VU id (init code) cannot be read here.
    v8::Local<v8::Value> value = m_values->get(js, *visible.value);
    if (value.IsEmpty()) continue;
    variables.push_back(debug::VariableSnapshot{visible.name, snapshotter.snapshot(value)});
  }
  return variables;
}

bool DebugInstance::pause(JsLock& js, debug::StopClaim claim) {
  debug::PauseRequest request;
  request.vu_id = m_vu_id;
  request.file = m_location.file;
  request.line = m_location.line;
  request.scope = m_location.scope;
  request.claim = claim;
  // Gathered before begin_pause(), so the request is complete when it is handed over.
  // Standard-input mode sends no variables.
  if (adapter_mode()) request.variables = visible_variables(js);
  debug::BreakpointManager& manager = session().manager();
  std::shared_ptr<debug::PendingPause> pending = manager.begin_pause(std::move(request));
  // Without a pending pause there is nothing to wait for, and the VU runs on as if resumed.
  if (!pending) return true;
  const base::Context context = m_vu.context();
  const bool resumed = wait_for_signal(js, pending->resumed(), &context);
  // Reached after a resume and after a termination alike, so a pause that was begun is also ended.
  manager.end_pause(*pending);
  return resumed;
}

void DebugInstance::line(JsLock& js, v8::Local<v8::Value> where) {
  if (!first_call(js)) return;
  // The cheap tests come first: outside adapter mode, or once the manager is disconnected, a line
  // call reads no property of its argument.
  if (!adapter_mode()) return;
  debug::BreakpointManager& manager = session().manager();
  if (manager.is_disconnected()) return;
  if (!read_location(js, m_keys, where, m_location)) return;
  const debug::LineDecision decision = manager.check_line(m_vu_id, m_location.file, m_location.line);
  log::PlainLineLogger& diagnostics = session().diagnostics();
  // Traces each checked line, including those where the VU runs on; the text is built only while
  // the log is enabled.
  if (diagnostics.enabled()) {
    const debug::LineTrace& trace = decision.trace;
    m_trace.clear();
    fmt::format_to(
        std::back_inserter(m_trace),
        "[vexa-debug] VU#{} line={} file={} scope={} isStepping={} isPrimary={} isSecondary={} steppingOver={}",
        m_vu_id, m_location.line, m_location.file, m_location.scope, trace.stepping, trace.primary, trace.secondary,
        trace.stepping_over);
    diagnostics.print(std::string_view(m_trace.data(), m_trace.size()));
  }
  switch (decision.action) {
    case debug::LineAction::stop_all:
      // Must come before pause(), which can block until this VU is resumed: asked afterwards, the
      // other VUs would run on during the stop.
      manager.request_pause_all();
      pause(js, debug::StopClaim::claim);
      break;
    // Joins without calling request_pause_all() again.
    case debug::LineAction::join_pause: pause(js, debug::StopClaim::join); break;
    case debug::LineAction::run_on: break;
  }
}

void DebugInstance::breakpoint(JsLock& js, v8::Local<v8::Value> where) {
  if (!first_call(js)) return;
  if (!read_location(js, m_keys, where, m_location)) return;
  debug::BreakpointManager& manager = session().manager();
  if (adapter_mode()) {
    if (manager.is_disconnected()) return;
    // With no breakpoints set, each call stops here. Once some are set, other places are passed
    // over: with one at a.js:10, a call at a.js:20 runs on.
    if (manager.has_any_breakpoints() && !manager.is_set(m_location.file, m_location.line)) return;
    manager.request_pause_all();
  } else {
    // Written before the disconnect test below, so the hit is reported even when the VU does not
    // stop.
    session().error_output().write(
        base::format_message("[vexa-debug] Breakpoint hit at %s:%d (VU #%d). Press Enter to continue...\n",
                             m_location.file, m_location.line, m_vu_id));
    // Standard input has ended: no line can resume the pause.
    if (manager.is_disconnected()) return;
  }
  pause(js, debug::StopClaim::claim);
}

void DebugInstance::capture(JsLock& js, v8::Local<v8::Value> variable, v8::Local<v8::Value> value) {
  if (!first_call(js)) return;
  v8::Local<v8::Object> info;
  std::string name;
  std::int64_t scope = 0;
  // Name and scope are read before anything is stored, so a failure here leaves the manager
  // unchanged. The position is read later, since only a capture line needs it.
  if (!variable->ToObject(js.context).ToLocal(&info) || !read_text_property(js, info, "name", name) ||
      !read_integer_property(js, info, "scope", scope)) {
    return;
  }
  // The value is kept by reference: an object changed after this call is shown in its later form
  // at a pause, whereas the line written below shows it as it is now.
  session().manager().store_variable(m_vu_id, name, m_values->keep(js, value), scope);
  if (adapter_mode()) return;

  std::int64_t line = 0;
  std::int64_t column = 0;
  std::string file;
  if (!read_integer_property(js, info, "line", line) || !read_integer_property(js, info, "col", column) ||
      !read_text_property(js, info, "file", file)) {
    return;
  }
  auto serialized = serialize_capture(js, value, k_capture_max_depth);
  // Empty means that script threw during the walk and the exception is pending. A number JSON
  // cannot carry is milder: it is reported on the error output and the script goes on.
  if (!serialized) return;
  if (!serialized->value) {
    session().error_output().write(
        base::format_message("[vexa-debug] serialize error: %v\n", serialized->encode_error));
    return;
  }
  nlohmann::json record = {{"col", column}, {"file", file},      {"line", line},
                           {"name", name},  {"type", "capture"}, {"value", std::move(*serialized->value)},
                           {"vu", m_vu_id}};
  session().error_output().write(capture_line_text(std::move(record), redactor()));
}

// first_call() has to run first, as it settles the VU id under which the scope is recorded.
void DebugInstance::enter_scope(JsLock& js, std::int64_t scope, std::int64_t parent) {
  if (!first_call(js)) return;
  session().manager().enter_scope(m_vu_id, scope, parent);
}

}  // namespace

DebugModule::DebugModule(DebugModuleSettings settings) : m_settings(std::move(settings)) {}

DebugModule::~DebugModule() {
  std::lock_guard lock(m_mutex);
  // Stops only a session that session_for() started itself; an installed one is left running for
  // the run that installed it.
  if (m_owns_session && m_session && *m_session) (**m_session)->stop();
}

std::shared_ptr<debug::DebugSession> DebugModule::session() {
  std::lock_guard lock(m_mutex);
  // There are two layers to unwrap: the optional is empty before the first instance, and the
  // result inside may be an error. Both give null.
  if (!m_session || !*m_session) return nullptr;
  return **m_session;
}

base::Result<std::shared_ptr<debug::DebugSession>> DebugModule::session_for(VU& vu) {
  // Held through the whole start, so VUs that import the module at the same moment share one
  // session instead of starting one each.
  std::lock_guard lock(m_mutex);
  // A failed start is kept too: later VUs get the same error and no second start is tried.
  if (m_session) return *m_session;
  if (auto installed = debug::process_debug_session()) {
    m_session = installed;
    return *m_session;
  }
  debug::DebugSessionSettings settings;
  settings.input = m_settings.input;
  settings.error_output = m_settings.error_output;
  settings.diagnostics = m_settings.diagnostics;
  settings.redaction = m_settings.redaction;
  std::function<std::optional<std::string>(const std::string&)> lookup_environment;
  // The source reader and the environment lookup come from the VU that imports first; later VUs
  // get the stored result, and their own environment is not consulted.
  if (const InitEnvironment* environment = vu.init_environment()) {
    if (environment->file_systems != nullptr)
      settings.read_source = make_test_source_reader(*environment->file_systems);
    if (const TestPreInitState* pre_init = environment->pre_init_state) {
      lookup_environment = pre_init->lookup_environment;
      if (!settings.redaction) {
        // The cast gives null for another kind of logger and for a null logger alike, and
        // redaction then stays unset.
        if (auto* structured = dynamic_cast<log::StructuredLogger*>(pre_init->logger)) {
          settings.redaction = structured->redaction_hook();
        }
      }
    }
  }
  m_session = debug::start_debug_session_from_environment(lookup_environment, std::move(settings));
  // A failed start leaves this false, so the destructor has nothing to stop.
  m_owns_session = m_session->has_value();
  return *m_session;
}

std::unique_ptr<Instance> DebugModule::new_module_instance(JsLock&, VU& vu) {
  return std::make_unique<DebugInstance>(vu, session_for(vu));
}

}  // namespace vexa::js::modules

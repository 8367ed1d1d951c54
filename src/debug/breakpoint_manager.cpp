/*
 * Decides at each script line whether a VU runs on or pauses, and holds paused VUs until an action
 * arrives. A line goes through check_line; a VU told to pause calls begin_pause, waits on the
 * signal it gets and calls end_pause, whose recorded action steers the lines that follow. From the
 * other side, resume and resume_all offer an action to the waiting pauses. One read-write lock
 * guards the shared state. It is not recursive, so methods ending in _locked expect it held, and
 * the public ones release it before they call each other, a callback or a value's destructor.
 */
#include "debug/breakpoint_manager.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "base/message_format.h"

namespace vexa::debug {

// The result is a view into the argument, or the literal ".", so the argument must outlive it.
// Trailing slashes go first: "dir/a.js/" gives "a.js", and "//" shrinks to "/".
std::string_view path_base_name(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void PendingPause::offer(ResumeAction action) {
  int expected = k_no_action;
  // The exchange succeeds once, from no action to the first one offered, so a next_line that
  // follows a continue_running is dropped. The action is stored before the signal is given, so a
  // caller woken by it finds the action set.
  if (m_action.compare_exchange_strong(expected, static_cast<int>(action))) m_resumed.give();
}

std::optional<ResumeAction> PendingPause::action() const {
  const int action = m_action.load();
  if (action == k_no_action) return std::nullopt;
  return static_cast<ResumeAction>(action);
}

BreakpointManager::BreakpointManager(log::PlainLineLogger& diagnostics) : m_diagnostics(diagnostics) {}

void BreakpointManager::set_on_stopped(StoppedCallback callback) {
  std::unique_lock lock(m_mutex);
  m_on_stopped = std::move(callback);
}

void BreakpointManager::set_on_thread(ThreadCallback callback) {
  std::unique_lock lock(m_mutex);
  m_on_thread = std::move(callback);
}

std::string BreakpointManager::breakpoints_text_locked() const {
  // Nested maps with sorted keys, as "map[a.js:map[3:true 7:true]]".
  std::string text = "map[";
  bool first_file = true;
  for (const auto& [file, lines] : m_breakpoints) {
    if (!first_file) text += ' ';
    first_file = false;
    text += file;
    text += ":map[";
    bool first_line = true;
    for (std::int64_t line : lines) {
      if (!first_line) text += ' ';
      first_line = false;
      text += std::to_string(line);
      text += ":true";
    }
    text += ']';
  }
  text += ']';
  return text;
}

void BreakpointManager::set_breakpoints(std::string_view file, const std::vector<std::int64_t>& lines) {
  std::unique_lock lock(m_mutex);
  // Printed before the change, so the text shows the breakpoints as they were until now.
  if (m_diagnostics.enabled()) {
    m_diagnostics.print(base::format_message("[vexa-debug] SetBreakpoints: file=%q lines=%v (current breakpoints: %v)",
                                             file, lines, breakpoints_text_locked()));
  }
  if (lines.empty()) {
    if (auto found = m_breakpoints.find(file); found != m_breakpoints.end()) m_breakpoints.erase(found);
    return;
  }
  m_breakpoints.insert_or_assign(std::string(file), std::set<std::int64_t>(lines.begin(), lines.end()));
}

bool BreakpointManager::is_set_locked(std::string_view file, std::int64_t line) const {
  if (auto exact = m_breakpoints.find(file); exact != m_breakpoints.end()) return exact->second.contains(line);
  const std::string_view base_name = path_base_name(file);
  for (const auto& [path, lines] : m_breakpoints) {
    if (path_base_name(path) == base_name) return lines.contains(line);
  }
  return false;
}

bool BreakpointManager::is_set(std::string_view file, std::int64_t line) const {
  std::shared_lock lock(m_mutex);
  return is_set_locked(file, line);
}

bool BreakpointManager::has_any_breakpoints() const {
  std::shared_lock lock(m_mutex);
  // Enough as a test, because set_breakpoints erases a file whose list is empty: an entry holds at
  // least one line.
  return !m_breakpoints.empty();
}

void BreakpointManager::ensure_vu_state(std::uint64_t vu_id) {
  ThreadCallback on_thread;
  {
    std::unique_lock lock(m_mutex);
    // The check and the insertion share one lock, so of two threads that bring the same new id
    // just one reports it.
    if (m_vus.contains(vu_id)) return;
    m_vus.emplace(vu_id, VuRecord{});
    on_thread = m_on_thread;
  }
  if (on_thread) on_thread(vu_id, "started");
}

void BreakpointManager::enter_scope(std::uint64_t vu_id, std::int64_t scope, std::int64_t parent) {
  // Values dropped after the lock: their owner's release may take its own lock.
  std::vector<std::shared_ptr<CapturedValue>> dropped;
  std::unique_lock lock(m_mutex);
  m_scope_parents[scope] = parent;
  auto found = m_vus.find(vu_id);
  if (found == m_vus.end()) return;
  VuRecord& record = found->second;
  // A scope entered again starts without the values of its last pass. A name leaves order and
  // variables together, since visible_locked walks the one and looks up in the other. The name
  // passed in lives in order, so erasing the map entry does not invalidate it.
  std::erase_if(record.order, [&](const std::string& name) {
    auto variable = record.variables.find(name);
    if (variable == record.variables.end() || variable->second.scope != scope) return false;
    dropped.push_back(std::move(variable->second.value));
    record.variables.erase(variable);
    return true;
  });
  lock.unlock();
}

void BreakpointManager::store_variable(std::uint64_t vu_id, std::string_view name, std::shared_ptr<CapturedValue> value,
                                       std::int64_t scope) {
  std::shared_ptr<CapturedValue> replaced;
  std::unique_lock lock(m_mutex);
  auto found = m_vus.find(vu_id);
  if (found == m_vus.end()) return;
  VuRecord& record = found->second;
  // An existing entry is left alone here, so inserted tells a new name from a repeated one and
  // order gets each name once.
  auto [variable, inserted] = record.variables.try_emplace(std::string(name));
  if (inserted) record.order.emplace_back(name);
  // The old value moves out to be released after the unlock, as in enter_scope.
  replaced = std::exchange(variable->second.value, std::move(value));
  variable->second.scope = scope;
  lock.unlock();
}

std::vector<VisibleVariable> BreakpointManager::visible_locked(const VuRecord& record, std::int64_t scope) const {
  // Collects the scope and its ancestors: if 2 is the parent of 3 and 1 the parent of 2, starting
  // at 3 gives {3, 2, 1}, and a variable of scope 4 is left out.
  std::unordered_set<std::int64_t> visible{scope};
  std::int64_t current = scope;
  while (true) {
    auto parent = m_scope_parents.find(current);
    if (parent == m_scope_parents.end()) break;
    current = parent->second;
    // A scope seen before ends the walk: the parent table may hold a cycle.
    if (!visible.insert(current).second) break;
  }
  std::vector<VisibleVariable> result;
  for (const std::string& name : record.order) {
    auto variable = record.variables.find(name);
    if (variable == record.variables.end() || !visible.contains(variable->second.scope)) continue;
    result.push_back(VisibleVariable{name, variable->second.value});
  }
  return result;
}

std::vector<VisibleVariable> BreakpointManager::visible_variables(std::uint64_t vu_id) const {
  std::shared_lock lock(m_mutex);
  auto found = m_vus.find(vu_id);
  if (found == m_vus.end()) return {};
  return visible_locked(found->second, found->second.pause_scope);
}

std::vector<VisibleVariable> BreakpointManager::visible_variables_in_scope(std::uint64_t vu_id,
                                                                           std::int64_t scope) const {
  std::shared_lock lock(m_mutex);
  auto found = m_vus.find(vu_id);
  if (found == m_vus.end()) return {};
  return visible_locked(found->second, scope);
}

void BreakpointManager::forget_values_of(const void* owner) {
  std::vector<std::shared_ptr<CapturedValue>> dropped;
  std::unique_lock lock(m_mutex);
  for (auto& [vu_id, record] : m_vus) {
    // A null value has no owner to compare and stays stored.
    std::erase_if(record.order, [&](const std::string& name) {
      auto variable = record.variables.find(name);
      if (variable == record.variables.end() || !variable->second.value || variable->second.value->owner() != owner) {
        return false;
      }
      dropped.push_back(std::move(variable->second.value));
      record.variables.erase(variable);
      return true;
    });
  }
  lock.unlock();
}

bool BreakpointManager::is_disconnected() const {
  std::shared_lock lock(m_mutex);
  return m_disconnected;
}

void BreakpointManager::set_disconnected() {
  {
    std::unique_lock lock(m_mutex);
    // Set before the wake-up: a pause registered earlier is woken by resume_all and a later one is
    // refused by begin_pause, so none is left waiting in between.
    m_disconnected = true;
  }
  resume_all(ResumeAction::continue_running);
}

std::shared_ptr<PendingPause> BreakpointManager::begin_pause(PauseRequest request) {
  StoppedCallback on_stopped;
  bool claimed = false;
  auto pending = std::make_shared<PendingPause>(request.vu_id);
  {
    std::unique_lock lock(m_mutex);
    auto found = m_vus.find(request.vu_id);
    if (m_disconnected || found == m_vus.end()) return nullptr;
    VuRecord& record = found->second;
    // Several callers may be paused under one id, hence a list; the line, file, scope and
    // variables below are those of the latest one.
    record.pauses.push_back(pending);
    record.pause_line = request.line;
    // Copied, not moved, because the callback below still reads the file.
    record.pause_file = request.file;
    record.pause_scope = request.scope;
    record.paused_variables = std::move(request.variables);
    // The first claimant announces the stop. If two VUs reach breakpoints together, the second
    // pauses without a callback; resume and resume_all clear the flag.
    if (request.claim == StopClaim::claim && !m_stop_claimed) {
      m_stop_claimed = true;
      claimed = true;
    }
    on_stopped = m_on_stopped;
  }
  if (claimed && on_stopped) on_stopped(request.vu_id, request.file, request.line);
  return pending;
}

ResumeAction BreakpointManager::end_pause(PendingPause& pause) {
  const ResumeAction action = pause.action().value_or(ResumeAction::continue_running);
  std::unique_lock lock(m_mutex);
  auto found = m_vus.find(pause.vu_id());
  if (found == m_vus.end()) return action;
  // Compared by address, so other callers paused under the same VU keep their entries.
  std::erase_if(found->second.pauses,
                [&](const std::shared_ptr<PendingPause>& entry) { return entry.get() == &pause; });
  // This is where a step begins: with next_line stored, should_step_pause measures the following
  // lines against pause_line.
  found->second.last_action = action;
  return action;
}

ResumeAction BreakpointManager::pause(const base::Context& context, PauseRequest request) {
  std::shared_ptr<PendingPause> pending = begin_pause(std::move(request));
  if (!pending) return ResumeAction::continue_running;
  // Returns on the signal or when the context ends. end_pause must follow either way, or the VU
  // would go on counting as paused and should_pause_all would give false for it.
  pending->resumed().wait(&context);
  return end_pause(*pending);
}

void BreakpointManager::offer_to_paused_locked(const VuRecord& record, ResumeAction action) const {
  for (const auto& pending : record.pauses) pending->offer(action);
}

void BreakpointManager::resume(std::uint64_t vu_id, ResumeAction action) {
  {
    std::unique_lock lock(m_mutex);
    // Cleared before the wake-up, so that a VU running straight into another breakpoint can claim
    // that stop. The pause-all flag stays as it is.
    m_stop_claimed = false;
  }
  // A read lock is enough from here: the offers change the pending pauses, whose action is atomic,
  // and not the records.
  std::shared_lock lock(m_mutex);
  auto found = m_vus.find(vu_id);
  if (found != m_vus.end()) offer_to_paused_locked(found->second, action);
}

void BreakpointManager::resume_all(ResumeAction action) {
  {
    std::unique_lock lock(m_mutex);
    // Cleared first, or a woken VU could find the flag still set at its next line and pause again.
    m_all_stopped = false;
    m_stop_claimed = false;
  }
  std::shared_lock lock(m_mutex);
  for (const auto& [vu_id, record] : m_vus) offer_to_paused_locked(record, action);
}

void BreakpointManager::request_pause_all() {
  std::unique_lock lock(m_mutex);
  // Stops nothing by itself: a running VU meets the flag at its next check_line.
  m_all_stopped = true;
}

bool BreakpointManager::should_pause_all_locked(std::uint64_t vu_id) const {
  if (!m_all_stopped) return false;
  auto found = m_vus.find(vu_id);
  return found != m_vus.end() && found->second.pauses.empty();
}

bool BreakpointManager::should_pause_all(std::uint64_t vu_id) const {
  std::shared_lock lock(m_mutex);
  return should_pause_all_locked(vu_id);
}

bool BreakpointManager::should_step_pause(std::uint64_t vu_id, std::int64_t line) {
  std::unique_lock lock(m_mutex);
  auto found = m_vus.find(vu_id);
  if (found == m_vus.end()) return false;
  VuRecord& record = found->second;
  if (record.last_action != ResumeAction::next_line || line == record.pause_line) return false;
  record.last_action = ResumeAction::continue_running;
  return true;
}

bool BreakpointManager::is_stepping_over(std::uint64_t vu_id, std::int64_t line) const {
  std::shared_lock lock(m_mutex);
  auto found = m_vus.find(vu_id);
  return found != m_vus.end() && found->second.last_action == ResumeAction::next_line &&
         line == found->second.pause_line;
}

namespace {

// A stop of its own outranks joining the others' pause.
LineDecision decide(const LineTrace& trace) {
  if (trace.primary) return {LineAction::stop_all, trace};
  if (trace.secondary) return {LineAction::join_pause, trace};
  return {LineAction::run_on, trace};
}

}  // namespace

LineDecision BreakpointManager::check_line(std::uint64_t vu_id, std::string_view file, std::int64_t line) {
  LineTrace trace;
  {
    std::shared_lock lock(m_mutex);
    auto found = m_vus.find(vu_id);
    const bool stepping = found != m_vus.end() && found->second.last_action == ResumeAction::next_line;
    if (!stepping) {
      // Nothing below can change without the VU stepping: decided under this one read lock.
      trace.primary = is_set_locked(file, line);
      trace.secondary = should_pause_all_locked(vu_id);
      return decide(trace);
    }
  }
  // These calls take the lock themselves, should_step_pause for writing, so the read lock above
  // has to end first.
  trace.stepping_over = is_stepping_over(vu_id, line);
  trace.stepping = should_step_pause(vu_id, line);
  trace.primary = trace.stepping || (!trace.stepping_over && is_set(file, line));
  trace.secondary = !trace.stepping_over && should_pause_all(vu_id);
  return decide(trace);
}

std::optional<VuDebugSnapshot> BreakpointManager::vu_state(std::uint64_t vu_id) const {
  std::shared_lock lock(m_mutex);
  auto found = m_vus.find(vu_id);
  if (found == m_vus.end()) return std::nullopt;
  const VuRecord& record = found->second;
  // After a resume the line, file, scope and variables remain from the last pause; the first field
  // tells whether a pause is still on.
  return VuDebugSnapshot{!record.pauses.empty(), record.pause_line,  record.pause_file,
                         record.pause_scope,     record.last_action, record.paused_variables};
}

std::vector<std::uint64_t> BreakpointManager::list_vus() const {
  std::shared_lock lock(m_mutex);
  std::vector<std::uint64_t> ids;
  ids.reserve(m_vus.size());
  // The map is unordered, so the ids come in no fixed order.
  for (const auto& [vu_id, record] : m_vus) ids.push_back(vu_id);
  return ids;
}

}  // namespace vexa::debug

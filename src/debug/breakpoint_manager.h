#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "debug/captured_value.h"
#include "debug/one_shot_signal.h"
#include "debug/resume_action.h"
#include "debug/value_snapshot.h"
#include "log/plain_line_logger.h"

namespace vexa::debug {

// Called after the manager's lock is released, so they may call back into it.
using StoppedCallback = std::function<void(std::uint64_t vu_id, const std::string& file, std::int64_t line)>;
using ThreadCallback = std::function<void(std::uint64_t vu_id, std::string_view reason)>;

// Whether a pausing VU may announce the stop (a primary stop) or only joins it (pause-all).
enum class StopClaim : std::uint8_t { claim, join };

struct VisibleVariable {
  std::string name;
  std::shared_ptr<CapturedValue> value;
};

// What a VU's debug record holds, copied as one snapshot under the read lock.
struct VuDebugSnapshot {
  bool paused = false;
  std::int64_t pause_line = 0;
  std::string pause_file;
  std::int64_t pause_scope = 0;
  ResumeAction last_action = ResumeAction::continue_running;
  // The visible variables as they were when the VU paused last.
  std::vector<VariableSnapshot> variables;
};

// What a `line` call does.
enum class LineAction : std::uint8_t {
  run_on,
  // A step ended or a breakpoint is set here: pause, claim the stop and pause every VU.
  stop_all,
  // Other VUs are paused: join their pause without announcing a stop.
  join_pause,
};

// The facts a decision was made of, kept only for the debugger's per-line trace.
struct LineTrace {
  bool stepping = false;
  // A breakpoint here or the end of a step.
  bool primary = false;
  // A pause of every VU is requested and this VU is not paused yet.
  bool secondary = false;
  // The VU steps over the line it paused on.
  bool stepping_over = false;
};

// What a `line` call must do, decided in one pass (see BreakpointManager::check_line).
struct LineDecision {
  LineAction action = LineAction::run_on;
  LineTrace trace;
};

struct PauseRequest {
  std::uint64_t vu_id = 0;
  std::string file;
  std::int64_t line = 0;
  std::int64_t scope = 0;
  StopClaim claim = StopClaim::claim;
  // Shown to the IDE while the VU is paused.
  std::vector<VariableSnapshot> variables;
};

// One caller waiting in a pause. The resume signal is given by the first action offered to it.
class PendingPause {
 public:
  explicit PendingPause(std::uint64_t vu_id) : m_vu_id(vu_id) {}
  std::uint64_t vu_id() const { return m_vu_id; }
  OneShotSignal& resumed() { return m_resumed; }

 private:
  friend class BreakpointManager;
  static constexpr int k_no_action = -1;
  // Room for one action: later offers are dropped, as a full queue drops them.
  void offer(ResumeAction action);
  std::optional<ResumeAction> action() const;

  const std::uint64_t m_vu_id;
  std::atomic<int> m_action{k_no_action};
  OneShotSignal m_resumed;
};

// The debugger's one shared state: the IDE's breakpoints, one record per VU id, the scope tree and
// the pause-all flags, all under one read-write lock. It knows nothing of the protocol; stops and
// new VUs are reported through the two callbacks.
//
// A pause is a PendingPause that the caller waits on: a thread blocks (pause()), a VU fiber parks
// (begin_pause(), wait, end_pause()). Every caller paused under one VU id is resumed together.
class BreakpointManager {
 public:
  explicit BreakpointManager(log::PlainLineLogger& diagnostics = log::PlainLineLogger::instance());
  BreakpointManager(const BreakpointManager&) = delete;
  BreakpointManager& operator=(const BreakpointManager&) = delete;

  void set_on_stopped(StoppedCallback callback);
  void set_on_thread(ThreadCallback callback);

  // Replaces the file's line set; an empty list removes the file.
  void set_breakpoints(std::string_view file, const std::vector<std::int64_t>& lines);
  // An entry for exactly this file decides; otherwise the first entry with the same base name.
  bool is_set(std::string_view file, std::int64_t line) const;
  bool has_any_breakpoints() const;

  // Creates the VU's record when missing and then reports it with reason "started".
  void ensure_vu_state(std::uint64_t vu_id);
  // Records the scope's parent and forgets the VU's variables captured under that scope id.
  void enter_scope(std::uint64_t vu_id, std::int64_t scope, std::int64_t parent);
  // A name captured again keeps its place in the order and takes the new value and scope.
  void store_variable(std::uint64_t vu_id, std::string_view name, std::shared_ptr<CapturedValue> value,
                      std::int64_t scope);
  // Variables visible from the VU's last pause scope, in first-capture order.
  std::vector<VisibleVariable> visible_variables(std::uint64_t vu_id) const;
  // The same from a given scope (a VU about to pause there).
  std::vector<VisibleVariable> visible_variables_in_scope(std::uint64_t vu_id, std::int64_t scope) const;
  // Drops every stored value that belongs to the owner (a runtime being disposed).
  void forget_values_of(const void* owner);

  bool is_disconnected() const;
  // Turns the debugger off for the rest of the process and resumes everything.
  void set_disconnected();

  // Blocks this thread until the VU is resumed or the context ends (then continue_running).
  ResumeAction pause(const base::Context& context, PauseRequest request);
  // Marks the VU paused and announces the stop when it claims it; null when it must not wait
  // (disconnected, or an unknown VU). The caller waits on its resumed() signal, then calls end_pause.
  std::shared_ptr<PendingPause> begin_pause(PauseRequest request);
  // The action that ended the pause, or continue_running when none came (its context ended).
  ResumeAction end_pause(PendingPause& pause);

  // Wakes the VU's paused callers; clears the stop claim even when none is paused.
  void resume(std::uint64_t vu_id, ResumeAction action);
  // Wakes every paused caller and clears the pause-all flags.
  void resume_all(ResumeAction action);
  void request_pause_all();
  bool should_pause_all(std::uint64_t vu_id) const;
  // A stepping VU that reached another line ends its step here.
  bool should_step_pause(std::uint64_t vu_id, std::int64_t line);
  bool is_stepping_over(std::uint64_t vu_id, std::int64_t line) const;
  // What a `line` call does, with its facts read in the order that matters: stepping-over is read
  // before the step may end. One read lock, plus the write lock only while the VU steps.
  LineDecision check_line(std::uint64_t vu_id, std::string_view file, std::int64_t line);

  std::optional<VuDebugSnapshot> vu_state(std::uint64_t vu_id) const;
  std::vector<std::uint64_t> list_vus() const;

 private:
  struct ScopedVariable {
    std::shared_ptr<CapturedValue> value;
    std::int64_t scope = 0;
  };
  struct VuRecord {
    std::vector<std::shared_ptr<PendingPause>> pauses;
    std::int64_t pause_line = 0;
    std::string pause_file;
    std::int64_t pause_scope = 0;
    std::unordered_map<std::string, ScopedVariable> variables;
    std::vector<std::string> order;
    ResumeAction last_action = ResumeAction::continue_running;
    std::vector<VariableSnapshot> paused_variables;
  };

  bool is_set_locked(std::string_view file, std::int64_t line) const;
  bool should_pause_all_locked(std::uint64_t vu_id) const;
  std::vector<VisibleVariable> visible_locked(const VuRecord& record, std::int64_t scope) const;
  void offer_to_paused_locked(const VuRecord& record, ResumeAction action) const;
  std::string breakpoints_text_locked() const;

  log::PlainLineLogger& m_diagnostics;
  mutable std::shared_mutex m_mutex;
  std::map<std::string, std::set<std::int64_t>, std::less<>> m_breakpoints;
  std::unordered_map<std::uint64_t, VuRecord> m_vus;
  std::unordered_map<std::int64_t, std::int64_t> m_scope_parents;
  bool m_disconnected = false;
  bool m_all_stopped = false;
  bool m_stop_claimed = false;
  StoppedCallback m_on_stopped;
  ThreadCallback m_on_thread;
};

// The last element of a slash-separated path ("a.js" of "dir/a.js"; "/" stays "/", "" is ".").
std::string_view path_base_name(std::string_view path);

}  // namespace vexa::debug

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "debug/breakpoint_manager.h"
#include "debug/resume_action.h"
#include "debug/value_snapshot.h"

namespace vexa::debug {

// What the adapter sees of one VU; a VU without a record looks running with nothing captured.
struct DapVuState {
  bool paused = false;
  std::int64_t pause_line = 0;
  std::string pause_file;
  std::vector<VariableSnapshot> variables;
};

// What the adapter's handler needs of the breakpoint manager.
class DapManager {
 public:
  virtual ~DapManager() = default;
  virtual DapVuState vu_state(std::uint64_t vu_id) = 0;
  virtual std::vector<std::uint64_t> list_vus() = 0;
  virtual void resume(std::uint64_t vu_id, ResumeAction action) = 0;
  virtual void resume_all(ResumeAction action) = 0;
  virtual void set_breakpoints(std::string_view file, const std::vector<std::int64_t>& lines) = 0;
  virtual void set_disconnected() = 0;
};

// The DapManager of a BreakpointManager. Variables are the plain snapshot taken when the VU paused.
class BreakpointManagerAdapter final : public DapManager {
 public:
  explicit BreakpointManagerAdapter(BreakpointManager& manager) : m_manager(manager) {}

  DapVuState vu_state(std::uint64_t vu_id) override {
    auto record = m_manager.vu_state(vu_id);
    if (!record) return {};
    return DapVuState{record->paused, record->pause_line, std::move(record->pause_file), std::move(record->variables)};
  }
  std::vector<std::uint64_t> list_vus() override { return m_manager.list_vus(); }
  void resume(std::uint64_t vu_id, ResumeAction action) override { m_manager.resume(vu_id, action); }
  void resume_all(ResumeAction action) override { m_manager.resume_all(action); }
  void set_breakpoints(std::string_view file, const std::vector<std::int64_t>& lines) override {
    m_manager.set_breakpoints(file, lines);
  }
  void set_disconnected() override { m_manager.set_disconnected(); }

 private:
  BreakpointManager& m_manager;
};

}  // namespace vexa::debug

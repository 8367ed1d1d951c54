#pragma once

#include <functional>
#include <string>
#include <thread>

#include "base/channel.h"
#include "cli/global_state.h"

namespace vexa::cli {

// The name a stopping signal is reported by: "interrupt" (Ctrl+C) or "terminated" (SIGTERM).
std::string stop_signal_name(int signal);

// First interrupt or termination: `first` (abort the test gracefully); second: `second` (end the
// process at once). Released, it hands the signals back and joins its task.
class SignalTrap {
 public:
  SignalTrap(GlobalState& state, std::function<void(int)> first, std::function<void()> second);
  ~SignalTrap() { release(); }
  SignalTrap(const SignalTrap&) = delete;
  SignalTrap& operator=(const SignalTrap&) = delete;

  // Idempotent.
  void release();

 private:
  GlobalState& m_state;
  base::Channel<int> m_signals;
  std::thread m_task;
};

}  // namespace vexa::cli

/*
 * Turns SIGINT and SIGTERM into a two-step stop. Signals arrive through a channel and are handled
 * on a separate thread: the first one calls the graceful callback, and each later one calls the
 * abort callback. Releasing the trap ends that thread.
 */
#include "cli/run_signals.h"

#include <csignal>

#include "base/message_format.h"

namespace vexa::cli {

namespace {

// The signal's abbreviation for the log's "sig" field.
std::string stop_signal_abbreviation(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return std::to_string(signal);
  }
}

}  // namespace

std::string stop_signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: return base::format_message("signal %d", signal);
  }
}

SignalTrap::SignalTrap(GlobalState& state, std::function<void(int)> first, std::function<void()> second)
    : m_state(state), m_signals(2) {
  state.logger->debug("Trapping interrupt signals so vexa can handle them gracefully...");
  state.signal_notify(m_signals, {SIGINT, SIGTERM});
  // Both callbacks run on this thread, one at a time. A second signal is not handled until the
  // first callback has returned, so that callback should only start the stop and not wait for it.
  m_task = std::thread([this, first = std::move(first), second = std::move(second)] {
    int received = 0;
    while (auto signal = m_signals.receive()) {
      if (*signal < 0) break;
      ++received;
      if (received == 1) {
        m_state.logger->debug("Stopping vexa in response to signal...", {{"sig", stop_signal_abbreviation(*signal)}});
        first(*signal);
      } else {
        m_state.logger->error("Aborting vexa in response to signal", {{"sig", stop_signal_abbreviation(*signal)}});
        second();
      }
    }
  });
}

void SignalTrap::release() {
  if (!m_task.joinable()) return;
  m_state.logger->debug("Releasing signal trap...");
  // The order matters: delivery stops first, closing the channel then ends the loop's receive, and
  // only then can the join finish. A callback must not call release, as the thread would be
  // joining itself.
  m_state.signal_stop(m_signals);
  m_signals.close();
  m_task.join();
}

}  // namespace vexa::cli

/*
 * Turns process signals into channel values. The handled set is blocked, and one detached thread
 * collects those signals with sigwait and offers them to the subscribed channels, holding m_mutex
 * while it walks the subscriptions. Blocking has to come before other threads start, since a
 * thread with the signals unblocked could receive them instead of sigwait.
 */
#include "base/process_signals.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

namespace vexa::base {

namespace {

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH}) sigaddset(&set, signal_number);
  return set;
}

}  // namespace

void block_process_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t set = handled_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalDispatcher& SignalDispatcher::instance() {
  // Leaked on purpose: the thread waits in sigwait until the process ends.
  static SignalDispatcher* dispatcher = new SignalDispatcher();
  return *dispatcher;
}

SignalDispatcher::SignalDispatcher() {
  m_thread = std::thread([this] { run(); });
  m_thread.detach();
}

void SignalDispatcher::notify(Channel<int> channel, std::initializer_list<int> signals) {
  std::lock_guard lock(m_mutex);
  m_subscriptions.push_back({std::move(channel), std::vector<int>(signals)});
}

void SignalDispatcher::stop(const Channel<int>& channel) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_subscriptions, [&](const Subscription& subscription) { return subscription.channel == channel; });
}

void SignalDispatcher::run() {
  const sigset_t set = handled_signals();
  for (;;) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) continue;
    bool delivered = false;
    {
      std::lock_guard lock(m_mutex);
      for (auto& subscription : m_subscriptions) {
        if (std::find(subscription.signals.begin(), subscription.signals.end(), signal_number) !=
            subscription.signals.end()) {
          subscription.channel.try_send(signal_number);
          delivered = true;
        }
      }
    }
    // SIGWINCH is exempt because its default action is to do nothing, so there is no ending to
    // imitate.
    if (!delivered && signal_number != SIGWINCH) {
      // Nobody handles it: end the process the way the signal would have.
      std::signal(signal_number, SIG_DFL);
      sigset_t just_this;
      sigemptyset(&just_this);
      sigaddset(&just_this, signal_number);
      // The signal is still blocked in this thread; without this, raise would only leave it
      // pending.
      pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
      raise(signal_number);
      // Reached only if raise did not end the process; the status follows the shell convention,
      // such as 130 for SIGINT (128 + 2).
      std::_Exit(128 + signal_number);
    }
  }
}

}  // namespace vexa::base

#pragma once

#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "base/channel.h"

namespace vexa::base {

// Blocks the signals the program handles and ignores SIGPIPE. Called first in main, before any
// thread (V8's platform included) starts, so that every thread inherits the mask and only the
// signal thread receives them.
void block_process_signals();

// The one thread that receives the program's signals and hands them to subscribed channels.
// A terminating signal nobody subscribed to ends the process as it would without us.
class SignalDispatcher {
 public:
  static SignalDispatcher& instance();

  // Starts delivering the signals to the channel (dropped when its queue is full).
  void notify(Channel<int> channel, std::initializer_list<int> signals);
  // Stops delivering anything to the channel.
  void stop(const Channel<int>& channel);

 private:
  SignalDispatcher();
  void run();

  struct Subscription {
    Channel<int> channel;
    std::vector<int> signals;
  };
  std::mutex m_mutex;
  std::vector<Subscription> m_subscriptions;
  std::thread m_thread;
};

}  // namespace vexa::base

#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vexa::scheduler {

// Makes unplanned VUs one at a time on its own thread, since making a VU blocks. A request is
// taken only while the maker is idle, so misses during a slow initialisation queue nothing.
class ArrivalRateUnplannedVuMaker {
 public:
  // Makes, activates and hands over one VU, logging its own failures.
  explicit ArrivalRateUnplannedVuMaker(std::function<void()> make_vu);
  ArrivalRateUnplannedVuMaker(const ArrivalRateUnplannedVuMaker&) = delete;
  ArrivalRateUnplannedVuMaker& operator=(const ArrivalRateUnplannedVuMaker&) = delete;
  ~ArrivalRateUnplannedVuMaker();

  // True when the maker was idle and took the request; never waits.
  bool try_request();
  // Takes no more requests and waits until the VU being made, if any, is done.
  void close();

 private:
  void run();

  std::function<void()> m_make_vu;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_busy = false;
  bool m_requested = false;
  bool m_closed = false;
  std::thread m_thread;
};

}  // namespace vexa::scheduler

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

namespace v8 {
class Isolate;
}

namespace vexa::js {

class VuWorker;
class VuFiber;
enum class ParkResult;

namespace detail {

// The part of a VU that other threads may touch: its park state, termination and end. Shared by
// the VU, its handles and its park tokens, so a late completion never touches a freed VU.
struct VuControl : std::enable_shared_from_this<VuControl> {
  VuControl(VuWorker& owner, std::uint64_t vu_id) : worker(owner), id(vu_id) {}

  // Claims the park `generation` and posts its wake to the worker; false when someone else (a
  // termination, or an earlier resume) already claimed it.
  bool try_wake(std::uint64_t generation, ParkResult cause);
  // Sets the flags, calls TerminateExecution on the isolate and ends the current park.
  void terminate(bool stop);
  void mark_finished(std::exception_ptr failure);

  VuWorker& worker;
  const std::uint64_t id;
  // Worker thread only: the fiber, until it is destroyed.
  VuFiber* fiber = nullptr;

  // The generation of the park in progress, 0 when the VU is not parked or its wake is on the way.
  std::atomic<std::uint64_t> parked_generation{0};
  // The last park a termination ended; resuming its token or an older one is a no-op, not an error.
  std::atomic<std::uint64_t> abandoned_generation{0};
  std::atomic<bool> termination_requested{false};
  std::atomic<bool> stop_requested{false};

  // Guards `isolate` against disposal while another thread terminates it.
  std::mutex isolate_mutex;
  v8::Isolate* isolate = nullptr;

  std::mutex finish_mutex;
  std::condition_variable finish_signal;
  bool finished = false;
  std::exception_ptr failure;
};

}  // namespace detail
}  // namespace vexa::js

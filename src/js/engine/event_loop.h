#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "js/engine/js_lock.h"

namespace vexa::js {

// How a loop waits for work that other tasks will queue: a VU parks its fiber, a plain thread
// blocks. A wake before the wait is kept, so no wake-up is lost.
class LoopWaiter {
 public:
  virtual ~LoopWaiter() = default;
  // False when the wait was cut short because the runtime is being interrupted.
  virtual bool wait(JsLock& js) = 0;
  // Callable from any thread.
  virtual void wake() = 0;
  // Ends the current or next wait with false; callable from any thread. A fiber's wait already
  // ends when its VU is terminated, so only a blocked thread needs it.
  virtual void interrupt() {}
};

// Waits by blocking the calling thread; for runtimes that are not VU fibers (tests, tools).
class BlockingLoopWaiter final : public LoopWaiter {
 public:
  bool wait(JsLock& js) override;
  void wake() override;
  void interrupt() override;

 private:
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_token = false;
  bool m_interrupted = false;
};

// What a loop run ends with when its runtime was interrupted while it waited.
base::Error interrupted_error();

// A function the loop runs on the runtime's own task.
using LoopTask = std::function<base::Status(JsLock& js)>;
// Queues one task on the loop, from any thread, exactly once.
using EnqueueFunction = std::function<void(LoopTask task)>;

// One runtime's event loop: the single place where work finished on other tasks comes back into
// the runtime. Script code and queued tasks run only on the task that runs the loop.
class EventLoop {
 public:
  explicit EventLoop(LoopWaiter& waiter);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Binds the loop to the runtime: promise jobs run after each task, unhandled rejections are tracked.
  void attach(JsLock& js);
  static EventLoop* from(v8::Local<v8::Context> context);

  // Keeps the loop alive until the returned function is called; calling it twice is a programming error.
  // The function may outlive the loop (work finishing after its runtime was torn down): its task
  // is then dropped without running.
  EnqueueFunction register_callback();
  // Runs the first task, then every queued one, until nothing is queued or registered. The first
  // error ends the run; the tasks after it stay queued. An interrupted wait ends it with an error.
  base::Status start(JsLock& js, LoopTask first);
  // Runs queued tasks, dropping their errors, until no registration is outstanding or the wait
  // is interrupted.
  void wait_on_registered(JsLock& js);
  // Drops the loop's script handles; called under the isolate's lock before the isolate goes.
  void release_handles();

  // Promise resolvers waiting for a settler, kept by the loop rather than by the settlers, so a
  // settler that outlives the runtime holds no script handle. Loop's task only.
  std::uint64_t keep_resolver(JsLock& js, v8::Local<v8::Promise::Resolver> resolver);
  v8::Local<v8::Promise::Resolver> take_resolver(JsLock& js, std::uint64_t id);

 private:
  // What enqueue functions share with the loop; it outlives the loop while they do.
  struct Mailbox {
    std::mutex mutex;
    std::vector<LoopTask> queue;
    int registered = 0;
    // Null once the loop is gone: later tasks are dropped.
    LoopWaiter* waiter = nullptr;
  };

  static void track_rejection(v8::PromiseRejectMessage message);
  base::Status run_batch(JsLock& js, std::vector<LoopTask>& batch);
  // Takes everything queued; answers whether registrations are still outstanding.
  bool take_batch(std::vector<LoopTask>& batch);

  LoopWaiter& m_waiter;
  std::shared_ptr<Mailbox> m_mailbox;
  std::unordered_map<std::uint64_t, v8::Global<v8::Promise::Resolver>> m_resolvers;
  std::uint64_t m_next_resolver = 0;
  // Promises rejected with no handler (yet); only touched on the loop's task.
  std::vector<v8::Global<v8::Promise>> m_pending_rejections;
  v8::Isolate* m_isolate = nullptr;
};

// A promise the script gets now and a module settles later, from any thread. The value is made
// on the loop's task, where the runtime can be entered.
struct PromiseSettlers {
  using ValueMaker = std::function<v8::Local<v8::Value>(JsLock& js)>;
  std::function<void(ValueMaker)> resolve;
  std::function<void(ValueMaker)> reject;
};
base::Result<v8::Local<v8::Promise>> new_promise(JsLock& js, EventLoop& loop, PromiseSettlers* settlers);

// Where the event loop keeps itself in a context's embedder data.
inline constexpr int k_event_loop_embedder_slot = 2;

}  // namespace vexa::js

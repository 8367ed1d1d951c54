#include "js/engine/event_loop.h"

#include <atomic>
#include <stdexcept>
#include <utility>

#include "base/message_format.h"

namespace vexa::js {

bool BlockingLoopWaiter::wait(JsLock& js) {
  // Other threads may enter the isolate meanwhile only through tasks, so release it while blocked.
  v8::Unlocker unlocker(js.isolate);
  std::unique_lock lock(m_mutex);
  m_condition.wait(lock, [&] { return m_token || m_interrupted; });
  if (std::exchange(m_interrupted, false)) return false;
  m_token = false;
  return true;
}

void BlockingLoopWaiter::interrupt() {
  {
    std::lock_guard lock(m_mutex);
    m_interrupted = true;
  }
  m_condition.notify_one();
}

base::Error interrupted_error() { return base::Error("the script was interrupted", base::ErrorKind::context_canceled); }

void BlockingLoopWaiter::wake() {
  {
    std::lock_guard lock(m_mutex);
    m_token = true;
  }
  m_condition.notify_one();
}

EventLoop::EventLoop(LoopWaiter& waiter) : m_waiter(waiter), m_mailbox(std::make_shared<Mailbox>()) {
  m_mailbox->waiter = &waiter;
}

EventLoop::~EventLoop() {
  // Tasks still queued go with the loop, while their runtime still exists; later ones are dropped
  // by whoever queues them.
  std::vector<LoopTask> left;
  std::lock_guard lock(m_mailbox->mutex);
  m_mailbox->waiter = nullptr;
  left.swap(m_mailbox->queue);
}

void EventLoop::release_handles() {
  m_pending_rejections.clear();
  m_resolvers.clear();
}

std::uint64_t EventLoop::keep_resolver(JsLock& js, v8::Local<v8::Promise::Resolver> resolver) {
  const std::uint64_t id = m_next_resolver++;
  m_resolvers.emplace(id, v8::Global<v8::Promise::Resolver>(js.isolate, resolver));
  return id;
}

v8::Local<v8::Promise::Resolver> EventLoop::take_resolver(JsLock& js, std::uint64_t id) {
  auto found = m_resolvers.find(id);
  if (found == m_resolvers.end()) return {};
  v8::Local<v8::Promise::Resolver> resolver = found->second.Get(js.isolate);
  m_resolvers.erase(found);
  return resolver;
}

void EventLoop::attach(JsLock& js) {
  m_isolate = js.isolate;
  js.context->SetAlignedPointerInEmbedderData(k_event_loop_embedder_slot, this);
  js.isolate->SetMicrotasksPolicy(v8::MicrotasksPolicy::kExplicit);
  js.isolate->SetPromiseRejectCallback(&EventLoop::track_rejection);
}

EventLoop* EventLoop::from(v8::Local<v8::Context> context) {
  return static_cast<EventLoop*>(context->GetAlignedPointerFromEmbedderData(k_event_loop_embedder_slot));
}

void EventLoop::track_rejection(v8::PromiseRejectMessage message) {
  v8::Local<v8::Promise> promise = message.GetPromise();
  v8::Isolate* isolate = promise->GetIsolate();
  EventLoop* loop = from(isolate->GetCurrentContext());
  if (loop == nullptr) return;
  auto& pending = loop->m_pending_rejections;
  if (message.GetEvent() == v8::kPromiseRejectWithNoHandler) {
    pending.emplace_back(isolate, promise);
  } else if (message.GetEvent() == v8::kPromiseHandlerAddedAfterReject) {
    std::erase_if(pending, [&](const v8::Global<v8::Promise>& held) { return held == promise; });
  }
}

EnqueueFunction EventLoop::register_callback() {
  {
    std::lock_guard lock(m_mailbox->mutex);
    ++m_mailbox->registered;
  }
  auto used = std::make_shared<std::atomic<bool>>(false);
  return [mailbox = m_mailbox, used](LoopTask task) {
    if (used->exchange(true)) throw std::logic_error("RegisterCallback called twice");
    std::lock_guard lock(mailbox->mutex);
    // The loop is gone: the task is dropped (destroyed after the lock, with nothing to run it on).
    if (mailbox->waiter == nullptr) return;
    mailbox->queue.push_back(std::move(task));
    --mailbox->registered;
    // Woken under the lock, so the loop cannot go away between queueing and waking.
    mailbox->waiter->wake();
  };
}

base::Status EventLoop::run_batch(JsLock& js, std::vector<LoopTask>& batch) {
  for (std::size_t index = 0; index < batch.size(); ++index) {
    LoopTask task = std::move(batch[index]);
    base::Status status = task(js);
    js.isolate->PerformMicrotaskCheckpoint();
    if (!status) {
      // What did not run goes back in front of anything queued meanwhile.
      std::lock_guard lock(m_mailbox->mutex);
      m_mailbox->queue.insert(m_mailbox->queue.begin(),
                              std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(index) + 1),
                              std::make_move_iterator(batch.end()));
      batch.clear();
      return status;
    }
  }
  batch.clear();
  // A handler marked by the host itself (MarkAsHandled) does not report itself as attached.
  std::erase_if(m_pending_rejections,
                [&](const v8::Global<v8::Promise>& promise) { return promise.Get(js.isolate)->HasHandler(); });
  if (!m_pending_rejections.empty()) {
    v8::HandleScope handle_scope(js.isolate);
    v8::Local<v8::Value> reason = m_pending_rejections.front().Get(js.isolate)->Result();
    m_pending_rejections.clear();
    std::string text = js.text(reason);
    if (reason->IsObject()) {
      v8::Local<v8::Value> stack;
      if (reason.As<v8::Object>()->Get(js.context, js.string("stack")).ToLocal(&stack) && !stack->IsUndefined()) {
        text = js.text(stack);
      }
    }
    return base::fail(base::format_message("Uncaught (in promise) %s", text));
  }
  return {};
}

bool EventLoop::take_batch(std::vector<LoopTask>& batch) {
  std::lock_guard lock(m_mailbox->mutex);
  batch.swap(m_mailbox->queue);
  return m_mailbox->registered > 0;
}

base::Status EventLoop::start(JsLock& js, LoopTask first) {
  m_pending_rejections.clear();
  {
    std::lock_guard lock(m_mailbox->mutex);
    m_mailbox->queue.clear();
    m_mailbox->queue.push_back(std::move(first));
  }
  // Swapped with the queue and emptied after each run, so the two keep their buffers between
  // iterations and a run allocates nothing for its tasks.
  std::vector<LoopTask> batch;
  for (;;) {
    const bool registered = take_batch(batch);
    if (!batch.empty()) {
      if (auto status = run_batch(js, batch); !status) return status;
      continue;
    }
    if (!registered) return {};
    if (!m_waiter.wait(js)) return base::fail(interrupted_error());
  }
}

void EventLoop::wait_on_registered(JsLock& js) {
  std::vector<LoopTask> batch;
  for (;;) {
    const bool registered = take_batch(batch);
    if (!batch.empty()) {
      for (auto& task : batch) {
        (void)task(js);
        js.isolate->PerformMicrotaskCheckpoint();
      }
      batch.clear();
      continue;
    }
    if (!registered) return;
    if (!m_waiter.wait(js)) return;
  }
}

namespace {

// Settles one promise from any thread. The loop keeps the resolver until the settling task runs on
// the loop's task, which alone touches the loop; once the loop is gone nothing is queued. Dropped
// unused (work that lost track of its promise), it rejects the promise, so the loop does not wait
// for it forever.
class PromiseSettlement {
 public:
  PromiseSettlement(EventLoop& loop, std::uint64_t id)
      : m_owner(&loop), m_id(id), m_enqueue(loop.register_callback()) {}
  ~PromiseSettlement() {
    if (m_used.exchange(true)) return;
    m_enqueue(task(false, [](JsLock& js) -> v8::Local<v8::Value> {
      return v8::Exception::Error(js.string("the operation ended without giving a result"));
    }));
  }
  PromiseSettlement(const PromiseSettlement&) = delete;
  PromiseSettlement& operator=(const PromiseSettlement&) = delete;

  // A second call is a programming error, which the enqueue function reports.
  void settle(bool fulfil, PromiseSettlers::ValueMaker make_value) {
    m_used.store(true);
    m_enqueue(task(fulfil, std::move(make_value)));
  }

 private:
  LoopTask task(bool fulfil, PromiseSettlers::ValueMaker make_value) const {
    return [owner = m_owner, id = m_id, fulfil, make_value = std::move(make_value)](JsLock& js) -> base::Status {
      v8::HandleScope handle_scope(js.isolate);
      v8::Local<v8::Promise::Resolver> resolver = owner->take_resolver(js, id);
      if (resolver.IsEmpty()) return {};
      v8::Local<v8::Value> value = make_value ? make_value(js) : v8::Local<v8::Value>(v8::Undefined(js.isolate));
      // Settling fails only when the runtime is being terminated; then nobody waits for it.
      const v8::Maybe<bool> settled =
          fulfil ? resolver->Resolve(js.context, value) : resolver->Reject(js.context, value);
      (void)settled.IsJust();
      return {};
    };
  }

  EventLoop* m_owner;
  std::uint64_t m_id;
  EnqueueFunction m_enqueue;
  std::atomic<bool> m_used{false};
};

}  // namespace

base::Result<v8::Local<v8::Promise>> new_promise(JsLock& js, EventLoop& loop, PromiseSettlers* settlers) {
  v8::Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(js.context).ToLocal(&resolver)) return base::fail("could not create a promise");
  auto settlement = std::make_shared<PromiseSettlement>(loop, loop.keep_resolver(js, resolver));
  settlers->resolve = [settlement](PromiseSettlers::ValueMaker make_value) {
    settlement->settle(true, std::move(make_value));
  };
  settlers->reject = [settlement](PromiseSettlers::ValueMaker make_value) {
    settlement->settle(false, std::move(make_value));
  };
  return resolver->GetPromise();
}

}  // namespace vexa::js

#include "js/engine/vu_fiber.h"

#include <algorithm>
#include <stdexcept>

#include "js/engine/engine.h"
#include "js/engine/fiber_stack_pool.h"
#include "js/engine/vu_fiber_control.h"
#include "js/engine/vu_worker.h"

namespace vexa::js {

namespace {

// Stack kept below the JavaScript limit for the C++ that runs there: V8's runtime building the
// RangeError, and native callbacks, which do not check the limit.
std::size_t native_stack_reserve(std::size_t stack_size) { return std::max<std::size_t>(64 * 1024, stack_size / 4); }

}  // namespace

// ---- ParkToken, VuHandle, VuControl ----

void ParkToken::resume() && {
  std::shared_ptr<detail::VuControl> control = std::move(m_control);
  const std::uint64_t generation = std::exchange(m_generation, 0);
  if (control == nullptr) throw std::logic_error("ParkToken::resume on an empty (moved-from or used) token");
  if (control->try_wake(generation, ParkResult::resumed)) return;
  // The park ended early because the VU was terminated; its late completion changes nothing.
  // Generations grow, so an older abandoned park is covered too.
  if (generation <= control->abandoned_generation.load()) return;
  throw std::logic_error("ParkToken::resume on a park that already ended");
}

bool detail::VuControl::try_wake(std::uint64_t generation, ParkResult cause) {
  std::uint64_t expected = generation;
  if (!parked_generation.compare_exchange_strong(expected, 0)) return false;
  // The fiber cannot end while parked, so the worker and the fiber outlive this posted wake.
  worker.post([control = shared_from_this(), cause] { control->worker.resume_vu(*control, cause); });
  return true;
}

void detail::VuControl::terminate(bool stop) {
  {
    std::lock_guard lock(isolate_mutex);
    if (stop) stop_requested.store(true);
    termination_requested.store(true);
    // The only V8 call another thread makes on a VU's isolate; V8 makes it thread-safe.
    if (isolate != nullptr) isolate->TerminateExecution();
  }
  // Mark the park abandoned before claiming it, so that a racing token resume that loses sees it.
  const std::uint64_t generation = parked_generation.load();
  if (generation == 0) return;
  abandoned_generation.store(generation);
  try_wake(generation, ParkResult::terminated);
}

void detail::VuControl::mark_finished(std::exception_ptr body_failure) {
  {
    std::lock_guard lock(finish_mutex);
    finished = true;
    failure = std::move(body_failure);
  }
  finish_signal.notify_all();
}

std::uint64_t VuHandle::id() const { return m_control->id; }
void VuHandle::request_termination() const { m_control->terminate(false); }
void VuHandle::request_stop() const { m_control->terminate(true); }

bool VuHandle::is_finished() const {
  std::lock_guard lock(m_control->finish_mutex);
  return m_control->finished;
}

void VuHandle::wait() const {
  if (m_control->worker.running_in_this_thread()) throw std::logic_error("VuHandle::wait on the VU's own worker");
  std::unique_lock lock(m_control->finish_mutex);
  m_control->finish_signal.wait(lock, [&] { return m_control->finished; });
  if (m_control->failure) std::rethrow_exception(m_control->failure);
}

// ---- VuFiber ----

VuFiber::VuFiber(VuWorker& worker, FiberStackPool& stacks, std::shared_ptr<detail::VuControl> control, VuBody body,
                 VuOptions options)
    : m_worker(worker), m_control(std::move(control)), m_body(std::move(body)), m_options(std::move(options)) {
  m_isolate = Engine::instance().new_isolate();
  m_isolate->SetData(k_vu_fiber_isolate_slot, this);
  {
    std::lock_guard lock(m_control->isolate_mutex);
    m_control->isolate = m_isolate.get();
  }
  try {
    m_fiber = boost::context::fiber(std::allocator_arg, PooledStackAllocator(stacks, &m_stack),
                                    [this](boost::context::fiber&& scheduler) { return run(std::move(scheduler)); });
  } catch (...) {
    {
      std::lock_guard lock(m_control->isolate_mutex);
      m_control->isolate = nullptr;
    }
    m_isolate.reset();
    throw;
  }
}

VuFiber::~VuFiber() {
  // A suspended fiber would be unwound by Boost with its isolate still locked: the worker retires
  // a VU only after its body returned.
  if (m_state != State::finished && m_state != State::created) std::terminate();
  {
    std::lock_guard lock(m_control->isolate_mutex);
    m_control->isolate = nullptr;
  }
  m_fiber = {};
  m_isolate.reset();
}

VuFiber& VuFiber::of(JsLock& js) {
  auto* fiber = static_cast<VuFiber*>(js.isolate->GetData(k_vu_fiber_isolate_slot));
  if (fiber == nullptr) throw std::logic_error("VuFiber::of: the isolate is not a VU's");
  return *fiber;
}

std::uint64_t VuFiber::id() const { return m_control->id; }
boost::asio::io_context& VuFiber::io_context() const { return m_worker.io_context(); }
bool VuFiber::termination_requested() const { return m_control->termination_requested.load(); }
bool VuFiber::stop_requested() const { return m_control->stop_requested.load(); }

void VuFiber::cancel_termination(JsLock& js) {
  if (js.isolate != m_isolate.get()) throw std::logic_error("VuFiber::cancel_termination with another isolate");
  std::lock_guard lock(m_control->isolate_mutex);
  m_control->termination_requested.store(false);
  m_isolate->CancelTerminateExecution();
}

void VuFiber::switch_in(ParkResult wake_cause) {
  if (!m_worker.running_in_this_thread()) throw std::logic_error("a VU resumed off its worker's thread");
  if (m_state != State::created && m_state != State::parked) throw std::logic_error("a VU resumed while not parked");
  m_wake_cause = wake_cause;
  m_state = State::running;
  m_fiber = std::move(m_fiber).resume();
}

boost::context::fiber VuFiber::run(boost::context::fiber&& scheduler) {
  m_scheduler = std::move(scheduler);
  try {
    run_body();
  } catch (const boost::context::detail::forced_unwind&) {
    throw;
  } catch (...) {
    m_failure = std::current_exception();
  }
  m_state = State::finished;
  return std::move(m_scheduler);
}

namespace {

// Isolate::Enter/Exit by hand: a park leaves the isolate so that fibers, which interleave on one
// thread, never nest their entries (V8 keeps the entered isolate per thread, as a stack).
class IsolateEntry {
 public:
  explicit IsolateEntry(v8::Isolate* isolate) : m_isolate(isolate) { m_isolate->Enter(); }
  ~IsolateEntry() { m_isolate->Exit(); }
  IsolateEntry(const IsolateEntry&) = delete;
  IsolateEntry& operator=(const IsolateEntry&) = delete;

 private:
  v8::Isolate* m_isolate;
};

}  // namespace

void VuFiber::run_body() {
  v8::Locker locker(m_isolate.get());
  IsolateEntry entry(m_isolate.get());
  // A top-level Locker re-initialises the thread's stack guard from the current stack pointer and
  // V8's default size, which is larger than a fiber stack: set our own bound after it.
  apply_stack_limit();
  v8::HandleScope handles(m_isolate.get());
  v8::Local<v8::Context> context =
      m_options.make_context ? m_options.make_context(m_isolate.get()) : Engine::new_context(m_isolate.get());
  if (context.IsEmpty()) throw std::runtime_error("the VU's context could not be created");
  v8::Context::Scope context_scope(context);
  JsLock js{m_isolate.get(), context};
  m_body(js);
}

void VuFiber::apply_stack_limit() {
  const auto bottom = reinterpret_cast<std::uintptr_t>(m_stack.sp) - m_stack.size;
  m_isolate->SetStackLimit(bottom + native_stack_reserve(m_stack.size));
}

bool VuFiber::on_own_stack() const {
  const int probe = 0;
  const auto address = reinterpret_cast<std::uintptr_t>(&probe);
  const auto top = reinterpret_cast<std::uintptr_t>(m_stack.sp);
  return address < top && address >= top - m_stack.size;
}

void VuFiber::switch_out() {
  m_state = State::parked;
  m_isolate->Exit();
  {
    v8::Unlocker unlocker(m_isolate.get());
    m_scheduler = std::move(m_scheduler).resume();
  }
  m_isolate->Enter();
  // Re-set after every switch: cheap, and it does not depend on how V8 restores a thread's state.
  apply_stack_limit();
}

ParkResult VuFiber::park(JsLock& js, ParkArm arm) {
  if (js.isolate != m_isolate.get() || m_state != State::running || !m_worker.running_in_this_thread() ||
      !on_own_stack())
    throw std::logic_error("VuFiber::park outside the VU's own running fiber");
  const std::uint64_t generation = ++m_park_generation;
  // Publish the park before looking at the flags: a terminator sets its flag before it looks here.
  m_control->parked_generation.store(generation);
  if (m_control->termination_requested.load() || m_control->stop_requested.load()) {
    std::uint64_t expected = generation;
    if (m_control->parked_generation.compare_exchange_strong(expected, 0)) return ParkResult::terminated;
    // The terminator claimed this park and posted its wake: take it, below, without arming.
  } else {
    try {
      arm(ParkToken(m_control, generation));
    } catch (...) {
      std::uint64_t expected = generation;
      if (m_control->parked_generation.compare_exchange_strong(expected, 0)) throw;
      // Someone already holds the wake; it must be consumed before the error goes on.
      switch_out();
      throw;
    }
  }
  switch_out();
  // A termination that came while a completion's wake was already on the way still wins.
  if (m_control->termination_requested.load() || m_control->stop_requested.load()) return ParkResult::terminated;
  return m_wake_cause;
}

}  // namespace vexa::js

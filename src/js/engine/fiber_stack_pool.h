#pragma once

#include <boost/context/stack_context.hpp>
#include <cstddef>
#include <vector>

namespace vexa::js {

// Enough for scripts that recurse a few thousand frames; pages are committed only when touched.
inline constexpr std::size_t k_default_fiber_stack_size = 512 * 1024;

// Guard-paged fiber stacks (one PROT_NONE page below each), reused instead of unmapped so that
// creating VUs does not cost an mmap each. Used by one worker thread only: no locking.
class FiberStackPool {
 public:
  explicit FiberStackPool(std::size_t stack_size = k_default_fiber_stack_size);
  ~FiberStackPool();
  FiberStackPool(const FiberStackPool&) = delete;
  FiberStackPool& operator=(const FiberStackPool&) = delete;

  // A stack whose usable bytes are [sp - size, sp); the guard page lies just below sp - size.
  boost::context::stack_context allocate();
  void deallocate(boost::context::stack_context& stack) noexcept;

  // The usable size of each stack, rounded up to whole pages.
  std::size_t stack_size() const { return m_stack_size; }
  std::size_t idle_count() const { return m_idle.size(); }

 private:
  std::size_t m_stack_size;
  std::size_t m_page_size;
  // Base addresses (the guard page) of mapped stacks that no fiber uses.
  std::vector<void*> m_idle;
};

// The StackAllocator concept of Boost.Context over a pool; copies share the pool. It also tells its
// owner which stack it handed out, so the fiber can set its isolate's stack limit.
class PooledStackAllocator {
 public:
  PooledStackAllocator(FiberStackPool& pool, boost::context::stack_context* handed_out)
      : m_pool(&pool), m_handed_out(handed_out) {}

  boost::context::stack_context allocate() {
    boost::context::stack_context stack = m_pool->allocate();
    if (m_handed_out != nullptr) *m_handed_out = stack;
    return stack;
  }
  void deallocate(boost::context::stack_context& stack) noexcept { m_pool->deallocate(stack); }

 private:
  FiberStackPool* m_pool;
  boost::context::stack_context* m_handed_out;
};

}  // namespace vexa::js

/*
 * Hands out guard-paged fiber stacks and takes them back into an idle list that is reused newest
 * first. The list holds mapping bases while fibers hold the top of the stack, so allocate and
 * deallocate must convert between them with the same page and stack sizes.
 */
#include "js/engine/fiber_stack_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace vexa::js {

FiberStackPool::FiberStackPool(std::size_t stack_size)
    : m_page_size(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
  // With 4096-byte pages, 5000 becomes (5000 + 4095) / 4096 * 4096 = 8192.
  m_stack_size = (stack_size + m_page_size - 1) / m_page_size * m_page_size;
}

FiberStackPool::~FiberStackPool() {
  for (void* base : m_idle) ::munmap(base, m_stack_size + m_page_size);
}

boost::context::stack_context FiberStackPool::allocate() {
  void* base = nullptr;
  if (!m_idle.empty()) {
    base = m_idle.back();
    m_idle.pop_back();
  } else {
    // MAP_NORESERVE: an idle VU costs only the pages its deepest call touched.
    base = ::mmap(nullptr, m_stack_size + m_page_size, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    if (::mprotect(base, m_page_size, PROT_NONE) != 0) {
      ::munmap(base, m_stack_size + m_page_size);
      throw std::bad_alloc();
    }
  }
  boost::context::stack_context stack;
  stack.size = m_stack_size;
  stack.sp = static_cast<char*>(base) + m_page_size + m_stack_size;
  return stack;
}

void FiberStackPool::deallocate(boost::context::stack_context& stack) noexcept {
  void* base = static_cast<char*>(stack.sp) - m_stack_size - m_page_size;
  // Growing the list can throw, which inside noexcept would end the process, so the stack is
  // unmapped instead.
  try {
    m_idle.push_back(base);
  } catch (...) {
    ::munmap(base, m_stack_size + m_page_size);
  }
}

}  // namespace vexa::js

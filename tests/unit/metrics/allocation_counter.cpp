/*
 * Replaces the global operator new and operator delete for the whole executable with forms built
 * on malloc, aligned_alloc and free, each request for memory raising a per-thread tally. An
 * AllocationCounter notes the tally when it is built and reports the growth since, so several
 * counters can overlap on one thread without resetting each other.
 */
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {

// Only grows; frees leave it alone. Being per thread it needs no lock, and work on other threads
// stays out of a test's count.
thread_local std::size_t t_allocations = 0;

void* allocate(std::size_t size) {
  ++t_allocations;
  // malloc(0) may return null, which would be mistaken for exhausted memory, so a request for
  // nothing takes one byte.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  ++t_allocations;
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment: 20 bytes at alignment 16
  // become 32.
  const std::size_t rounded = (size + align - 1) / align * align;
  if (void* memory = std::aligned_alloc(align, rounded == 0 ? align : rounded)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
// The non-throwing forms too (a stable sort's temporary buffer uses them), so that no memory from
// the library's allocator reaches the free() below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // Counted here because allocate() would throw where this form must return null.
  ++t_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

namespace vexa::metrics::testing {

AllocationCounter::AllocationCounter() : m_start(t_allocations) {}
AllocationCounter::~AllocationCounter() = default;
std::size_t AllocationCounter::count() const { return t_allocations - m_start; }

}  // namespace vexa::metrics::testing

#include "base/allocator_tuning.h"

#include <malloc.h>

namespace vexa::base {

void keep_freed_heap_memory() {
  // Setting any of these turns off the allocator's own adaptive thresholds, so all three are set:
  // trim only beyond 256 MiB of free space at a heap's top, grow heaps 16 MiB at a time, and keep
  // blocks under 32 MiB (the adaptive ceiling) out of separate mappings.
  ::mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  ::mallopt(M_TOP_PAD, 16 * 1024 * 1024);
  ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
}

}  // namespace vexa::base

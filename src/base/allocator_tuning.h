#pragma once

namespace vexa::base {

// Keeps freed heap memory in the process instead of returning it to the kernel after each burst.
// A load test frees and re-allocates the same amounts over and over; handing the top of each
// heap back and growing it again costs page faults and system calls on every request. Called in
// main before any thread starts.
void keep_freed_heap_memory();

}  // namespace vexa::base

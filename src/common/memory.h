// Returning freed memory to the operating system.
#pragma once

namespace velmoraine {

// Asks the allocator to give back the free memory it keeps (glibc keeps freed blocks of
// every thread's arena resident); a no-op elsewhere. Only the resident size changes.
void release_free_memory();

}  // namespace velmoraine

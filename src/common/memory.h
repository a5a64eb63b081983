// The machine's memory, and returning freed memory to the operating system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmoraine {

// Bytes of the machine's physical memory; nothing where the system does not say.
[[nodiscard]] std::optional<std::uint64_t> physical_memory();

// `bytes` in GiB with one decimal, as messages give sizes: "745.1 GiB".
[[nodiscard]] std::string gibibytes(std::uint64_t bytes);

// Asks the allocator to give back the free memory it keeps (glibc keeps freed blocks of
// every thread's arena resident); a no-op elsewhere. Only the resident size changes.
void release_free_memory();

}  // namespace velmoraine

// Buffers of a few megabytes that are read at random, such as a large tree's packed nodes,
// placed on 2 MiB pages where the system offers them: with 4 KiB pages a 10 MB buffer spans
// 2,500 pages, more than the processor's address translation caches hold, so that random
// reads pay a page-table walk each. Where transparent huge pages are given only on request
// (the "madvise" mode), the buffer asks for them for its whole 2 MiB pages; its tail, less
// than one such page, stays on ordinary pages, so that no buffer holds memory it does not use.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velmoraine {

// Buffers of at least this many bytes go on huge pages; smaller ones would waste most of a
// 2 MiB page.
inline constexpr std::size_t huge_page_bytes = std::size_t{1} << 21;

// An allocator for std::vector whose large buffers are 2 MiB aligned and advised for huge
// pages up to their last whole one. Every instance is interchangeable with every other.
template <class T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() = default;
    template <class U>
    explicit HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    [[nodiscard]] T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < huge_page_bytes) {
            return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
        }
        void* memory = ::operator new(bytes, std::align_val_t{huge_page_bytes});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        // Only advice: without huge pages the buffer still works on ordinary pages.
        (void)madvise(memory, bytes / huge_page_bytes * huge_page_bytes, MADV_HUGEPAGE);
#endif
        return static_cast<T*>(memory);
    }

    // Elements made without a value, as `new T` makes them: a buffer that is filled right after
    // it is sized is not written twice.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        ::operator delete(p,
                          std::align_val_t{bytes < huge_page_bytes ? alignof(T) : huge_page_bytes});
    }

    template <class U>
    friend bool operator==(const HugePageAllocator&, const HugePageAllocator<U>&) noexcept {
        return true;
    }
};

}  // namespace velmoraine

// How far long work has come: a count of its finished pieces (the trees of a fit), raised by
// the tasks that finish them and read by another thread while the work runs. Reading it never
// waits for the work, and the work never waits for a reader, so the results cannot depend on
// whether anyone watches.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmoraine {

class ProgressCount {
public:
    void add(std::uint64_t pieces) { done_.fetch_add(pieces, std::memory_order_relaxed); }
    [[nodiscard]] std::uint64_t value() const { return done_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> done_{0};
};

// Adds `pieces` to `count` when there is one.
inline void count_done(ProgressCount* count, std::uint64_t pieces = 1) {
    if (count != nullptr) {
        count->add(pieces);
    }
}

}  // namespace velmoraine

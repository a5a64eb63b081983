// The workers that the trees of one fit leave idle: once fewer trees remain to be grown than
// there are workers, a tree may spread the search of its large nodes over the idle ones. Only
// the speed of a fit depends on it, never its trees. Example: 50 trees on 15 workers keep
// every worker busy until 14 trees remain; with 5 left, 10 workers are idle.
#pragma once

#include <atomic>
#include <cstddef>

namespace velmoraine {

class SpareWorkers {
public:
    SpareWorkers(std::size_t workers, std::size_t trees) : workers_(workers), remaining_(trees) {}

    // Called once per tree when it is grown.
    void tree_done() { remaining_.fetch_sub(1, std::memory_order_relaxed); }

    // Workers that no remaining tree occupies.
    [[nodiscard]] std::size_t idle() const {
        const std::size_t remaining = remaining_.load(std::memory_order_relaxed);
        return remaining < workers_ ? workers_ - remaining : 0;
    }

private:
    std::size_t workers_;
    std::atomic<std::size_t> remaining_;
};

}  // namespace velmoraine

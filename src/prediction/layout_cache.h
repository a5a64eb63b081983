// The top tables of a forest's trees (see top_levels.h), built by its first prediction that
// walks by columns and kept with the forest. They are all that prediction adds to a forest:
// sizeof(TopTable), under 700 bytes, a tree, against 12 bytes a node for the trees themselves (a
// tree of 720 nodes takes 8,640 bytes), and no copy of any node.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "prediction/top_levels.h"

namespace velmoraine {

// Held by a forest next to its trees. A copy starts empty, so that a forest assigned or
// copied from another never predicts with the tables of trees it no longer has; a move takes
// the tables along with the trees. Concurrent first predictions wait for one of them to build
// the tables, so that there is never more than one set.
class PredictionLayout {
public:
    PredictionLayout() = default;
    PredictionLayout(const PredictionLayout&) noexcept {}
    PredictionLayout(PredictionLayout&& other) noexcept : tops_(other.tops_.exchange(nullptr)) {}
    PredictionLayout& operator=(const PredictionLayout& other) noexcept {
        if (this != &other) {
            reset();
        }
        return *this;
    }
    PredictionLayout& operator=(PredictionLayout&& other) noexcept {
        if (this != &other) {
            reset();
            tops_.store(other.tops_.exchange(nullptr));
        }
        return *this;
    }
    ~PredictionLayout() { reset(); }

    // The tables, built by build() (returning a std::vector<TopTable>) on the first call.
    template <class Build>
    [[nodiscard]] const std::vector<TopTable>& get(const Build& build) const {
        if (const std::vector<TopTable>* ready = tops_.load(std::memory_order_acquire)) {
            return *ready;
        }
        const std::lock_guard lock(mutex_);
        if (const std::vector<TopTable>* ready = tops_.load(std::memory_order_acquire)) {
            return *ready;
        }
        auto fresh = std::make_unique<std::vector<TopTable>>(build());
        tops_.store(fresh.get(), std::memory_order_release);
        return *fresh.release();
    }

    // The tables say nothing about the forest's trees beyond them.
    friend bool operator==(const PredictionLayout&, const PredictionLayout&) { return true; }

private:
    void reset() { delete tops_.exchange(nullptr); }

    mutable std::mutex mutex_;
    mutable std::atomic<std::vector<TopTable>*> tops_{nullptr};
};

}  // namespace velmoraine

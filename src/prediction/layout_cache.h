// A forest's prediction layout, built on its first prediction and kept with the forest.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "prediction/packed_trees.h"

namespace velmoraine {

// Held by a forest next to its trees. A copy starts empty, so that a forest assigned or
// copied from another never predicts with a layout of trees it no longer has; a move takes
// the layout along with the trees. Concurrent first predictions may each build the layout;
// one is kept, the others are dropped.
class PredictionLayout {
public:
    PredictionLayout() = default;
    PredictionLayout(const PredictionLayout&) noexcept {}
    PredictionLayout(PredictionLayout&& other) noexcept
        : packed_(other.packed_.exchange(nullptr)) {}
    PredictionLayout& operator=(const PredictionLayout& other) noexcept {
        if (this != &other) {
            reset();
        }
        return *this;
    }
    PredictionLayout& operator=(PredictionLayout&& other) noexcept {
        if (this != &other) {
            reset();
            packed_.store(other.packed_.exchange(nullptr));
        }
        return *this;
    }
    ~PredictionLayout() { reset(); }

    // The layout, built by build() (returning a PackedTrees) on the first call.
    template <class Build>
    [[nodiscard]] const PackedTrees& get(const Build& build) const {
        if (const PackedTrees* ready = packed_.load(std::memory_order_acquire)) {
            return *ready;
        }
        auto fresh = std::make_unique<PackedTrees>(build());
        PackedTrees* expected = nullptr;
        if (packed_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) {
            return *fresh.release();
        }
        return *expected;
    }

    // The layout says nothing about the forest's trees beyond them.
    friend bool operator==(const PredictionLayout&, const PredictionLayout&) { return true; }

private:
    void reset() { delete packed_.exchange(nullptr); }

    mutable std::atomic<PackedTrees*> packed_{nullptr};
};

}  // namespace velmoraine

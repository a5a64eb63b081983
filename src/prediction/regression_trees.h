// Fitted regression trees as seen by the prediction kernel: one output, the leaf's value.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "prediction/layout_cache.h"
#include "prediction/top_levels.h"
#include "tree/tree.h"

namespace velmoraine {

struct RegressionTrees {
    // Outputs near 10^6 summed over 100 trees in float would be off their mean by about 0.1:
    // each of the sums rounds to a spacing of 8.
    using Sum = double;

    std::span<const Tree> trees;
    const TopTable* top = nullptr;  // one top table per tree, when known

    [[nodiscard]] std::size_t size() const { return trees.size(); }
    [[nodiscard]] static constexpr std::size_t outputs() { return 1; }
    [[nodiscard]] const FittedNodes& nodes(std::size_t tree) const { return trees[tree].nodes; }
    [[nodiscard]] const TopTable* tops() const { return top; }
    // Adds the value whose bits are `field`, the value field of a reached leaf.
    static void add_leaf_field(std::size_t, std::uint32_t field, double* out) {
        out[0] += std::bit_cast<float>(field);
    }
};

// The top tables of `trees` for a prediction of `rows` rows, built into `cache` on the first
// call that walks by columns; null when the walk does not read them.
[[nodiscard]] const TopTable* top_tables(std::span<const Tree> trees, const PredictionLayout& cache,
                                         std::size_t rows);

// Trees per prediction batch for regression trees (16 bytes per node, no leaf values).
[[nodiscard]] std::size_t trees_per_batch(std::span<const Tree> trees);

}  // namespace velmoraine

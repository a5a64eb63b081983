// Fitted regression trees as seen by the prediction kernel: one output, the leaf's value.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "prediction/layout_cache.h"
#include "prediction/packed_trees.h"
#include "tree/tree.h"

namespace velmoraine {

struct RegressionTrees {
    // Outputs near 10^6 summed over 100 trees in float would be off their mean by about 0.1:
    // each of the sums rounds to a spacing of 8.
    using Sum = double;

    std::span<const Tree> trees;
    const PackedTrees* layout = nullptr;  // the trees' prediction layout, when known

    [[nodiscard]] std::size_t size() const { return trees.size(); }
    [[nodiscard]] static constexpr std::size_t outputs() { return 1; }
    [[nodiscard]] const TreeNode* nodes(std::size_t tree) const { return trees[tree].nodes.data(); }
    [[nodiscard]] std::size_t node_count(std::size_t tree) const {
        return trees[tree].nodes.size();
    }
    [[nodiscard]] const PackedTrees* packed() const { return layout; }
    void add_leaf(std::size_t tree, std::uint32_t leaf, double* out) const {
        out[0] += trees[tree].nodes[leaf].value;
    }
    // The same from the bits of the leaf's value field.
    static void add_leaf_field(std::size_t, std::uint32_t field, double* out) {
        out[0] += std::bit_cast<float>(field);
    }
};

// The prediction layout of `trees`, built into `cache` on the first call.
[[nodiscard]] const PackedTrees& packed_layout(std::span<const Tree> trees,
                                               const PredictionLayout& cache);

// Trees per prediction batch for regression trees (16 bytes per node, no leaf values).
[[nodiscard]] std::size_t trees_per_batch(std::span<const Tree> trees);

}  // namespace velmoraine

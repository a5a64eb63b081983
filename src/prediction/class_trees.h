// Fitted class trees as seen by the prediction kernel: n_classes outputs, the reached leaf's
// class distribution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "prediction/layout_cache.h"
#include "prediction/packed_trees.h"
#include "tree/fitted_class_tree.h"

namespace velmoraine {

struct ClassTrees {
    std::span<const ClassTree> trees;
    std::size_t n_classes = 0;
    const PackedTrees* layout = nullptr;  // the trees' prediction layout, when known

    [[nodiscard]] std::size_t size() const { return trees.size(); }
    [[nodiscard]] std::size_t outputs() const { return n_classes; }
    [[nodiscard]] const TreeNode* nodes(std::size_t tree) const { return trees[tree].nodes.data(); }
    [[nodiscard]] std::size_t node_count(std::size_t tree) const {
        return trees[tree].nodes.size();
    }
    [[nodiscard]] const PackedTrees* packed() const { return layout; }
    void add_leaf(std::size_t tree, std::uint32_t leaf, float* out) const {
        add_leaf_field(tree, trees[tree].nodes[leaf].leaf_block(), out);
    }
    // The same from the leaf's value field, its block index.
    void add_leaf_field(std::size_t tree, std::uint32_t block, float* out) const {
        const float* values = trees[tree].leaf_values.data() + std::size_t{block} * n_classes;
        for (std::size_t c = 0; c < n_classes; ++c) {
            out[c] += values[c];
        }
    }
};

// Trees per prediction batch for class trees (16 bytes per node, 4 per leaf value).
[[nodiscard]] std::size_t trees_per_batch(std::span<const ClassTree> trees);

// The prediction layout of `trees`, built into `cache` on the first call.
[[nodiscard]] const PackedTrees& packed_layout(std::span<const ClassTree> trees,
                                               const PredictionLayout& cache);

}  // namespace velmoraine

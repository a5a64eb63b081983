// Classification trees: the training form with code thresholds and the fitted form with
// native thresholds. Leaves hold class distributions: leaf node k's value field is the index
// i of its block leaf_values[i * n_classes, (i + 1) * n_classes), the fraction of the leaf's
// rows in each class. Blocks are numbered in the order leaves are made.
//
// Example: a stump on feature 0 whose left leaf holds 3 rows of class 0 and whose right leaf
// holds 1 row of class 0 and 1 of class 1: nodes [split, leaf 0, leaf 1], leaf_values
// [1, 0, 0.5, 0.5], n_classes 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/matrix.h"
#include "tree/fitted_class_tree.h"
#include "tree/tree.h"
#include "tree/tree_node.h"

namespace velmoraine {

// A class tree as grown: split thresholds are codes.
struct TrainingClassTree {
    std::vector<TreeNode> nodes;
    std::vector<float> leaf_values;
    std::uint64_t n_classes = 0;
};

// Replaces code thresholds by native ones (c(f, t) for ordered splits, c(f, t + 1) for
// equality splits, 0.0 for leaves); value fields, children, feature words and leaf_values
// are kept.
[[nodiscard]] ClassTree to_fitted(const TrainingClassTree& tree,
                                  std::span<const float> cutoff_values,
                                  std::span<const std::uint64_t> cutoff_offsets);

// Leaf node reached by one row of native values (ordered: value <= threshold goes left).
[[nodiscard]] std::uint32_t class_leaf(const ClassTree& tree, const MatrixView<float>& values,
                                       std::size_t row);

// Leaf node reached by one row of codes (ordered: code < threshold goes left).
[[nodiscard]] std::uint32_t training_class_leaf(const TrainingClassTree& tree,
                                                const MatrixView<std::uint32_t>& codes,
                                                std::size_t row);

// The class distribution of leaf node `leaf` of a training tree.
[[nodiscard]] inline std::span<const float> training_distribution(const TrainingClassTree& tree,
                                                                  std::uint32_t leaf) {
    return {tree.leaf_values.data() + std::size_t{tree.nodes[leaf].leaf_block()} * tree.n_classes,
            static_cast<std::size_t>(tree.n_classes)};
}

}  // namespace velmoraine

// Regression trees: the training form with code thresholds and the fitted form with native
// thresholds.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"
#include "common/matrix.h"
#include "tree/fitted_nodes.h"
#include "tree/tree_node.h"

namespace velmoraine {

// A tree as grown: split thresholds are codes. Root at node 0, children appended in pairs.
struct TrainingTree {
    std::vector<TreeNode> nodes;
};

struct TreeStructure {
    std::uint64_t node_count = 0;
    std::uint64_t leaf_count = 0;
    std::uint64_t max_depth = 0;

    friend bool operator==(const TreeStructure&, const TreeStructure&) = default;
};

// (node count, leaves reached from the root, greatest depth) of a node list whose root is
// node 0; the walk shared by every kind of tree.
[[nodiscard]] TreeStructure node_structure(std::span<const TreeNode> nodes);
[[nodiscard]] TreeStructure node_structure(const std::vector<TreeNode>& nodes);
[[nodiscard]] TreeStructure node_structure(const FittedNodes& nodes);

// A fitted tree: split thresholds are native 32-bit floats. Immutable once made.
struct Tree {
    FittedNodes nodes;

    // (node count, leaves reached from the root, greatest depth).
    [[nodiscard]] TreeStructure structure() const;

    friend bool operator==(const Tree&, const Tree&) = default;
};

// Replaces the code thresholds of a node list in place by native ones: c(f, t) for ordered
// splits, c(f, t + 1) for equality splits, 0 for leaves; every other field is kept.
void to_native_thresholds(std::span<TreeNode> nodes, std::span<const float> cutoff_values,
                          std::span<const std::uint64_t> cutoff_offsets);

// Replaces code thresholds by native ones: c(f, t) for ordered splits, c(f, t + 1) for
// equality splits, 0.0 for leaves.
[[nodiscard]] Tree to_fitted(const TrainingTree& tree, std::span<const float> cutoff_values,
                             std::span<const std::uint64_t> cutoff_offsets);

// Leaf value reached by one row of native values (ordered: value <= threshold goes left).
[[nodiscard]] float tree_value(const Tree& tree, const MatrixView<float>& values, std::size_t row);

// Leaf value reached by one row of codes (ordered: code < threshold goes left).
[[nodiscard]] float training_tree_value(const TrainingTree& tree,
                                        const MatrixView<std::uint32_t>& codes, std::size_t row);

}  // namespace velmoraine

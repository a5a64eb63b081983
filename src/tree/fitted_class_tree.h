// The fitted class tree as a plain record: the node array of the tree record and one class
// distribution per leaf. Leaf node k's value field is the index i of its block
// leaf_values[i * n_classes, (i + 1) * n_classes), the fraction of the leaf's rows in each
// class; blocks are numbered in the order leaves are made. It lives beside the regression
// tree so that the prediction kernel reads both without the classifier that grows it.
//
// Example: a stump on feature 0 whose left leaf holds 3 rows of class 0 and whose right leaf
// holds 1 row of class 0 and 1 of class 1: nodes [split, leaf 0, leaf 1], leaf_values
// [1, 0, 0.5, 0.5], n_classes 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tree/fitted_nodes.h"
#include "tree/tree.h"
#include "tree/tree_node.h"

namespace velmoraine {

// A fitted class tree: split thresholds are native 32-bit floats. Immutable once made.
struct ClassTree {
    FittedNodes nodes;
    std::vector<float> leaf_values;
    std::uint64_t n_classes = 0;

    // (node count, leaves reached from the root, greatest depth).
    [[nodiscard]] TreeStructure structure() const { return node_structure(nodes); }

    // The class distribution of leaf node `leaf`.
    [[nodiscard]] std::span<const float> distribution(std::uint32_t leaf) const {
        return {leaf_values.data() + std::size_t{nodes.value_bits(leaf)} * n_classes,
                static_cast<std::size_t>(n_classes)};
    }

    friend bool operator==(const ClassTree&, const ClassTree&) = default;
};

}  // namespace velmoraine

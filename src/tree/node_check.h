// The link checks that make a node list safe to traverse, applied once when a tree comes
// from outside (a model file) so that every traversal can trust it afterwards.
//
// Traversal starts at node 0 and moves from a split node i to left or left + 1. Requiring
// i < left and left + 1 < node count means every step goes to a higher index inside the
// list, so every walk ends at a leaf within node-count steps. Example: [split left 1, leaf,
// leaf] passes; a split at node 1 whose left is 1 (itself) or 0 (a cycle back to the root)
// fails with `backward_child`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tree/tree_node.h"

namespace velmoraine {

enum class SplitLinkFault {
    none,
    // The feature is not below n_features, or a child lies past the end of the list.
    out_of_range,
    // A child is the node itself or an earlier node: traversal could loop.
    backward_child,
};

// The fault of split node `index` in a list of `node_count` nodes over `n_features`
// features; a leaf has none. Inline: it runs once per node of every loaded tree.
[[nodiscard]] inline SplitLinkFault split_link_fault(const TreeNode& node, std::size_t index,
                                                     std::size_t node_count,
                                                     std::uint64_t n_features) {
    if (node.is_leaf()) {
        return SplitLinkFault::none;
    }
    // In 64 bits: a left of 4294967295 must not wrap its right child round to node 0.
    const std::uint64_t right = std::uint64_t{node.left} + 1;
    if (node.feature() >= n_features || right >= node_count) {
        return SplitLinkFault::out_of_range;
    }
    if (node.left <= index) {
        return SplitLinkFault::backward_child;
    }
    return SplitLinkFault::none;
}

// split_link_fault(...) == SplitLinkFault::none without branches, for a first pass over a
// whole list that only looks for faults when this is false somewhere.
[[nodiscard]] inline bool split_links_sound(const TreeNode& node, std::size_t index,
                                            std::size_t node_count, std::uint64_t n_features) {
    const std::uint64_t left = node.left;
    const unsigned in_range = unsigned{node.feature() < n_features} &
                              unsigned{left + 1 < node_count} & unsigned{left > index};
    return (unsigned{node.is_leaf()} | in_range) != 0;
}

}  // namespace velmoraine

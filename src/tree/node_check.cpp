#include "tree/node_check.h"

namespace velmoraine {

SplitLinkFault split_link_fault(const TreeNode& node, std::size_t index, std::size_t node_count,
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

}  // namespace velmoraine

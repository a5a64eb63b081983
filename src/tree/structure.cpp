// Tree structure: a depth-first walk from the root with an explicit stack of (node, depth).
// For a root split with two leaf children the walk visits depths 0, 1, 1: (3, 2, 1).
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "tree/tree.h"

namespace velmoraine {
namespace {

template <class Nodes>
TreeStructure structure_of(const Nodes& nodes) {
    TreeStructure summary{.node_count = nodes.size(), .leaf_count = 0, .max_depth = 0};
    if (nodes.empty()) {
        return summary;
    }
    std::vector<std::pair<std::uint32_t, std::uint64_t>> stack{{0, 0}};
    while (!stack.empty()) {
        const auto [index, depth] = stack.back();
        stack.pop_back();
        summary.max_depth = depth > summary.max_depth ? depth : summary.max_depth;
        const TreeNode& node = nodes[index];
        if (node.is_leaf()) {
            ++summary.leaf_count;
            continue;
        }
        stack.emplace_back(node.left + 1, depth + 1);
        stack.emplace_back(node.left, depth + 1);
    }
    return summary;
}

}  // namespace

TreeStructure node_structure(std::span<const TreeNode> nodes) {
    return structure_of(nodes);
}

TreeStructure node_structure(const std::vector<TreeNode>& nodes) {
    return structure_of(nodes);
}

TreeStructure node_structure(const FittedNodes& nodes) {
    return structure_of(nodes);
}

TreeStructure Tree::structure() const {
    return node_structure(nodes);
}

}  // namespace velmoraine

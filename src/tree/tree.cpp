#include "tree/tree.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace velmoraine {

void to_native_thresholds(std::span<TreeNode> nodes, std::span<const float> cutoff_values,
                          std::span<const std::uint64_t> cutoff_offsets) {
    for (TreeNode& node : nodes) {
        if (node.is_leaf()) {
            node.threshold = 0;
            continue;
        }
        const std::uint64_t cutoff =
            cutoff_offsets[node.feature()] + node.threshold + (node.is_equality() ? 1 : 0);
        node.threshold = std::bit_cast<std::uint32_t>(cutoff_values[cutoff]);
    }
}

Tree to_fitted(const TrainingTree& tree, std::span<const float> cutoff_values,
               std::span<const std::uint64_t> cutoff_offsets) {
    std::vector<TreeNode> nodes = tree.nodes;
    to_native_thresholds(nodes, cutoff_values, cutoff_offsets);
    return Tree{std::move(nodes)};
}

float tree_value(const Tree& tree, const MatrixView<float>& values, std::size_t row) {
    const FittedNodes& nodes = tree.nodes;
    std::uint32_t index = 0;
    while (!nodes[index].is_leaf()) {
        const TreeNode& node = nodes[index];
        const float value = values(row, node.feature());
        const float threshold = node.native_threshold();
        const bool left = node.is_equality() ? value == threshold : value <= threshold;
        index = node.left + (left ? 0u : 1u);
    }
    return nodes[index].value;
}

float training_tree_value(const TrainingTree& tree, const MatrixView<std::uint32_t>& codes,
                          std::size_t row) {
    const TreeNode* nodes = tree.nodes.data();
    std::uint32_t index = 0;
    while (!nodes[index].is_leaf()) {
        const TreeNode& node = nodes[index];
        const std::uint32_t code = codes(row, node.feature());
        const bool left = node.is_equality() ? code == node.threshold : code < node.threshold;
        index = node.left + (left ? 0u : 1u);
    }
    return nodes[index].value;
}

}  // namespace velmoraine

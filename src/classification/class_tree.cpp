#include "classification/class_tree.h"

#include <utility>

namespace velmoraine {

ClassTree to_fitted(const TrainingClassTree& tree, std::span<const float> cutoff_values,
                    std::span<const std::uint64_t> cutoff_offsets) {
    std::vector<TreeNode> nodes = tree.nodes;
    to_native_thresholds(nodes, cutoff_values, cutoff_offsets);
    return ClassTree{std::move(nodes), tree.leaf_values, tree.n_classes};
}

std::uint32_t class_leaf(const ClassTree& tree, const MatrixView<float>& values, std::size_t row) {
    const FittedNodes& nodes = tree.nodes;
    std::uint32_t index = 0;
    while (!nodes[index].is_leaf()) {
        const TreeNode& node = nodes[index];
        const float value = values(row, node.feature());
        const float threshold = node.native_threshold();
        const bool left = node.is_equality() ? value == threshold : value <= threshold;
        index = node.left + (left ? 0u : 1u);
    }
    return index;
}

std::uint32_t training_class_leaf(const TrainingClassTree& tree,
                                  const MatrixView<std::uint32_t>& codes, std::size_t row) {
    const TreeNode* nodes = tree.nodes.data();
    std::uint32_t index = 0;
    while (!nodes[index].is_leaf()) {
        const TreeNode& node = nodes[index];
        const std::uint32_t code = codes(row, node.feature());
        const bool left = node.is_equality() ? code == node.threshold : code < node.threshold;
        index = node.left + (left ? 0u : 1u);
    }
    return index;
}

}  // namespace velmoraine

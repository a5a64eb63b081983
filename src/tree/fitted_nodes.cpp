#include "tree/fitted_nodes.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

namespace velmoraine {
namespace {

// Whether every node is as a fitted tree lays it out: a split's children after it and inside
// the list, a leaf's threshold and left child 0. Only such a list reads back from the packed
// words exactly.
bool fitted_layout(const std::vector<TreeNode>& nodes) {
    unsigned sound = 1;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const TreeNode& node = nodes[i];
        const std::uint64_t left = node.left;
        const unsigned split_sound = unsigned{left > i} & unsigned{left + 1 < nodes.size()};
        const unsigned leaf_sound = unsigned{node.threshold == 0} & unsigned{node.left == 0};
        sound &= node.is_leaf() ? leaf_sound : split_sound;
    }
    return sound != 0;
}

}  // namespace

std::uint32_t feature_bits_of(const std::vector<TreeNode>& nodes) {
    std::uint32_t largest = 0;
    for (const TreeNode& node : nodes) {
        if (!node.is_leaf()) {
            largest = std::max(largest, node.feature());
        }
    }
    return static_cast<std::uint32_t>(std::bit_width(largest));
}

bool packable(std::size_t node_count, std::uint32_t feature_bits) {
    // The word keeps feature_bits + 1 bits for the feature and the equality flag; the rest
    // hold node indices below node_count.
    const std::uint32_t index_bits = 32 - (feature_bits + 1);
    return feature_bits < 31 && node_count <= (std::uint64_t{1} << index_bits);
}

FittedNodes::FittedNodes(std::vector<TreeNode> nodes)
    : size_(nodes.size()), feature_bits_(feature_bits_of(nodes)) {
    equality_splits_ = std::ranges::any_of(
        nodes, [](const TreeNode& node) { return !node.is_leaf() && node.is_equality(); });
    if (nodes.empty() || !packable(nodes.size(), feature_bits_) || !fitted_layout(nodes)) {
        plain_ = std::move(nodes);
        return;
    }
    words_.resize(nodes.size());
    fields_.resize(nodes.size());
    const std::uint32_t shift = feature_bits_ + 1;
    const std::uint64_t infinity =
        std::bit_cast<std::uint32_t>(std::numeric_limits<float>::infinity());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const TreeNode& node = nodes[i];
        std::uint64_t word = std::uint64_t{i} << shift;
        std::uint64_t threshold = infinity;
        if (!node.is_leaf()) {
            const std::uint64_t equality = node.is_equality() ? 1 : 0;
            word = (std::uint64_t{node.left} << shift) | (equality << feature_bits_) |
                   node.feature();
            threshold = node.threshold;
        }
        words_[i] = (word << 32) | threshold;
        fields_[i] = std::bit_cast<std::uint32_t>(node.value);
    }
}

std::vector<TreeNode> FittedNodes::records() const {
    if (!packed()) {
        return plain_;
    }
    std::vector<TreeNode> nodes;
    nodes.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) {
        nodes.push_back((*this)[i]);
    }
    return nodes;
}

}  // namespace velmoraine

#include "prediction/packed_trees.h"

#include <bit>
#include <limits>

namespace velmoraine {

std::uint32_t feature_bits_of(std::span<const TreeNode> nodes) {
    std::uint32_t largest = 0;
    for (const TreeNode& node : nodes) {
        if (!node.is_leaf()) {
            largest = std::max(largest, node.feature());
        }
    }
    return static_cast<std::uint32_t>(std::bit_width(largest));
}

bool packable(std::size_t max_nodes, std::uint32_t feature_bits) {
    // The word keeps feature_bits + 1 bits for the feature and the equality flag; the rest
    // hold node indices below max_nodes.
    const std::uint32_t index_bits = 32 - (feature_bits + 1);
    return feature_bits < 31 && max_nodes <= (std::uint64_t{1} << index_bits);
}

void pack_nodes(std::span<const TreeNode> nodes, std::uint32_t feature_bits, std::uint64_t* out) {
    const std::uint32_t shift = feature_bits + 1;
    const std::uint32_t infinity =
        std::bit_cast<std::uint32_t>(std::numeric_limits<float>::infinity());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const TreeNode& node = nodes[i];
        std::uint64_t word = 0;
        std::uint64_t threshold = infinity;
        if (node.is_leaf()) {
            word = std::uint64_t{i} << shift;
        } else {
            const std::uint64_t equality = node.is_equality() ? 1 : 0;
            word =
                (std::uint64_t{node.left} << shift) | (equality << feature_bits) | node.feature();
            threshold = node.threshold;
        }
        out[i] = (word << 32) | threshold;
    }
}

}  // namespace velmoraine

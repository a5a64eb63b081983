#include "tree/fitted_nodes.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

namespace velmoraine {
namespace {

// What packing a list needs to know, from one pass over it.
struct ListFacts {
    std::uint32_t largest_feature = 0;
    bool equality_splits = false;
    // Whether every node is as a fitted tree lays it out: a split's children after it and
    // inside the list, a leaf's threshold and left child 0. Only such a list reads back from
    // the packed words exactly.
    bool fitted_layout = true;
};

ListFacts facts_of(std::span<const TreeNode> nodes) {
    ListFacts facts;
    unsigned sound = 1;
    unsigned equality = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const TreeNode& node = nodes[i];
        const std::uint64_t left = node.left;
        const bool leaf = node.is_leaf();
        const unsigned split_sound = unsigned{left > i} & unsigned{left + 1 < nodes.size()};
        const unsigned leaf_sound = unsigned{node.threshold == 0} & unsigned{node.left == 0};
        sound &= leaf ? leaf_sound : split_sound;
        equality |= unsigned{!leaf && node.is_equality()};
        facts.largest_feature = std::max(facts.largest_feature, leaf ? 0u : node.feature());
    }
    facts.equality_splits = equality != 0;
    facts.fitted_layout = sound != 0;
    return facts;
}

}  // namespace

std::uint32_t feature_bits_of(const std::vector<TreeNode>& nodes) {
    return static_cast<std::uint32_t>(std::bit_width(facts_of(nodes).largest_feature));
}

bool packable(std::size_t node_count, std::uint32_t feature_bits) {
    // The word keeps feature_bits + 1 bits for the feature and the equality flag; the rest
    // hold node indices below node_count.
    const std::uint32_t index_bits = 32 - (feature_bits + 1);
    return feature_bits < 31 && node_count <= (std::uint64_t{1} << index_bits);
}

FittedNodes::FittedNodes(std::vector<TreeNode> nodes) : size_(nodes.size()) {
    if (!pack(nodes)) {
        plain_ = std::move(nodes);
    }
}

FittedNodes::FittedNodes(std::span<const TreeNode> nodes) : size_(nodes.size()) {
    if (!pack(nodes)) {
        plain_.assign(nodes.begin(), nodes.end());
    }
}

bool FittedNodes::pack(std::span<const TreeNode> nodes) {
    const ListFacts facts = facts_of(nodes);
    feature_bits_ = static_cast<std::uint32_t>(std::bit_width(facts.largest_feature));
    equality_splits_ = facts.equality_splits;
    if (nodes.empty() || !packable(nodes.size(), feature_bits_) || !facts.fitted_layout) {
        return false;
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
            word =
                (std::uint64_t{node.left} << shift) | (equality << feature_bits_) | node.feature();
            threshold = node.threshold;
        }
        words_[i] = (word << 32) | threshold;
        fields_[i] = std::bit_cast<std::uint32_t>(node.value);
    }
    return true;
}

std::vector<TreeNode> FittedNodes::records() const {
    std::vector<TreeNode> nodes;
    nodes.reserve(size_);
    for_each_node([&](std::size_t, const TreeNode& node) { nodes.push_back(node); });
    return nodes;
}

}  // namespace velmoraine

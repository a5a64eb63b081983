// The prediction layout of a forest: every node in 8 bytes, built once per forest.
//
// A node is one 64-bit word: the low half holds the bits of the native float threshold, the
// high half packs, from the lowest bit, the feature index (feature_bits wide), the equality
// flag and the left child's index within its tree. A leaf points to itself (left = its own
// index) with an infinite threshold, so a step from a leaf stays at the leaf: a walk may take
// more steps than a row needs without changing its leaf. Node indices are those of the
// tree's own node array, so a reached leaf's index is the same in both.
// Example, 2 features (feature_bits 1): the split "feature 1 <= 0.5, left child 1" is
// threshold 0x3F000000 with word (1 << 2) | (0 << 1) | 1 = 5; its leaf 1 has word 1 << 2 = 4.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/huge_pages.h"
#include "prediction/top_levels.h"
#include "tree/tree_node.h"

namespace velmoraine {

struct PackedTrees {
    // Every tree's nodes, tree after tree; a large forest's are read at random by every core.
    std::vector<std::uint64_t, HugePageAllocator<std::uint64_t>> nodes;
    // Every node's value field (a regression leaf's value, a class leaf's block index) as
    // bits, at the node's position in `nodes`: 4 bytes a reached leaf reads instead of its
    // 16-byte node record.
    std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>> leaf_fields;
    std::vector<std::size_t> starts;  // tree t is nodes[starts[t], starts[t + 1])
    std::vector<TopTable> tops;       // tree t's first levels (see top_levels.h)
    std::uint32_t feature_bits = 0;
    // False when a tree's node count or a feature index does not fit the 32-bit word; the
    // kernel then walks the trees' own nodes.
    bool usable = false;

    [[nodiscard]] const std::uint64_t* tree(std::size_t t) const {
        return nodes.data() + starts[t];
    }
    [[nodiscard]] const std::uint32_t* fields(std::size_t t) const {
        return leaf_fields.data() + starts[t];
    }
};

// Packs a node array (root at 0) into `out`, which has room for nodes.size() words.
void pack_nodes(std::span<const TreeNode> nodes, std::uint32_t feature_bits, std::uint64_t* out);

// The layout of the trees whose node arrays `node_arrays(t)` gives for t < tree_count.
template <class NodeArrays>
[[nodiscard]] PackedTrees pack_trees(std::size_t tree_count, const NodeArrays& node_arrays);

// Bits that hold every feature index of `nodes`' splits; 0 when none exceeds 0.
[[nodiscard]] std::uint32_t feature_bits_of(std::span<const TreeNode> nodes);

// Whether trees of at most `max_nodes` nodes fit words with `feature_bits` feature bits.
[[nodiscard]] bool packable(std::size_t max_nodes, std::uint32_t feature_bits);

template <class NodeArrays>
PackedTrees pack_trees(std::size_t tree_count, const NodeArrays& node_arrays) {
    PackedTrees packed;
    std::size_t total = 0;
    std::size_t largest = 0;
    for (std::size_t t = 0; t < tree_count; ++t) {
        const std::span<const TreeNode> nodes = node_arrays(t);
        packed.feature_bits = std::max(packed.feature_bits, feature_bits_of(nodes));
        largest = std::max(largest, nodes.size());
        total += nodes.size();
    }
    if (tree_count == 0 || !packable(largest, packed.feature_bits)) {
        return packed;
    }
    packed.nodes.resize(total);
    packed.leaf_fields.resize(total);
    packed.starts.reserve(tree_count + 1);
    packed.tops.reserve(tree_count);
    std::size_t start = 0;
    for (std::size_t t = 0; t < tree_count; ++t) {
        const std::span<const TreeNode> nodes = node_arrays(t);
        packed.starts.push_back(start);
        pack_nodes(nodes, packed.feature_bits, packed.nodes.data() + start);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            packed.leaf_fields[start + i] = std::bit_cast<std::uint32_t>(nodes[i].value);
        }
        packed.tops.push_back(top_table(nodes, packed.nodes.data() + start));
        start += nodes.size();
    }
    packed.starts.push_back(start);
    packed.usable = true;
    return packed;
}

}  // namespace velmoraine

// Routing one row of native values through a fitted tree's node array.
//
// A split node sends a value v to `left` or `left + 1`: an ordered split goes left when
// v <= threshold, an equality split when v == threshold. Both tests are folded into one
// branch-free choice, (v <= t) && (!equality || v >= t), which equals the two rules because
// validated values and fitted thresholds are never NaN. Example: with threshold 2.0, the value
// 2.0 goes left under both kinds, 1.0 goes left only under the ordered kind.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/matrix.h"
#include "tree/fitted_nodes.h"
#include "tree/tree_node.h"

namespace velmoraine {

// The child of split node `node` that a row with value `value` of its feature goes to.
[[nodiscard]] inline std::uint32_t next_node(const TreeNode& node, float value) {
    const float threshold = node.native_threshold();
    const unsigned not_above = value <= threshold;
    const unsigned equality_holds = !node.is_equality() | (value >= threshold);
    return node.left + (1u - (not_above & equality_holds));
}

// Index of the leaf reached by `row` (anything indexable by a feature index) from node 0.
template <class Row>
[[nodiscard]] inline std::uint32_t leaf_index(const TreeNode* nodes, const Row& row) {
    std::uint32_t index = 0;
    while (nodes[index].feature_word != TreeNode::leaf_word) {
        const TreeNode& node = nodes[index];
        index = next_node(node, row[node.feature()]);
    }
    return index;
}

// Index of the leaf reached by `row` from node 0 of packed words with `feature_bits` (see
// tree/fitted_nodes.h), by the same rule.
template <class Row>
[[nodiscard]] inline std::uint32_t packed_leaf_index(const std::uint64_t* words,
                                                     std::uint32_t feature_bits, const Row& row) {
    const std::uint32_t feature_mask = (1u << feature_bits) - 1u;
    std::uint32_t index = 0;
    while (true) {
        const std::uint64_t node = words[index];
        const auto word = static_cast<std::uint32_t>(node >> 32);
        const std::uint32_t left = word >> (feature_bits + 1);
        if (left == index) {
            return index;
        }
        const float threshold = std::bit_cast<float>(static_cast<std::uint32_t>(node));
        const float value = row[word & feature_mask];
        const unsigned not_above = value <= threshold;
        const unsigned equality_holds =
            unsigned{((word >> feature_bits) & 1u) == 0} | unsigned{value >= threshold};
        index = left + (1u - (not_above & equality_holds));
    }
}

// Index of the leaf reached by `row` in a fitted tree's nodes, packed or not.
template <class Row>
[[nodiscard]] inline std::uint32_t leaf_index(const FittedNodes& nodes, const Row& row) {
    if (const std::uint64_t* words = nodes.packed_words()) {
        return packed_leaf_index(words, nodes.feature_bits(), row);
    }
    return leaf_index(nodes.plain_nodes(), row);
}

// Leaf indices reached by `Lanes` rows in one tree, walked together: their chains of node
// loads are independent, so walking them in step lets the loads overlap. out[l] is
// leaf_index(nodes, rows[l]).
template <std::size_t Lanes, class Row>
inline void leaf_indices(const TreeNode* nodes, const Row* rows, std::uint32_t* out) {
    std::uint32_t index[Lanes] = {};
    bool moved = true;
    while (moved) {
        moved = false;
        for (std::size_t lane = 0; lane < Lanes; ++lane) {
            const TreeNode& node = nodes[index[lane]];
            if (node.feature_word != TreeNode::leaf_word) {
                index[lane] = next_node(node, rows[lane][node.feature()]);
                moved = true;
            }
        }
    }
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
        out[lane] = index[lane];
    }
}

// One row whose values are adjacent in memory.
struct ContiguousRow {
    const float* values;

    [[nodiscard]] float operator[](std::uint32_t feature) const { return values[feature]; }
};

// One row whose values are `stride` elements apart.
struct StridedRow {
    const float* values;
    std::ptrdiff_t stride;

    [[nodiscard]] float operator[](std::uint32_t feature) const {
        return values[static_cast<std::ptrdiff_t>(feature) * stride];
    }
};

// Rows of a matrix stored row after row without gaps.
struct ContiguousRows {
    const float* data;
    std::ptrdiff_t row_stride;

    [[nodiscard]] ContiguousRow row(std::size_t r) const {
        return {data + static_cast<std::ptrdiff_t>(r) * row_stride};
    }
};

// Rows of a matrix in any memory order.
struct StridedRows {
    const float* data;
    std::ptrdiff_t row_stride;
    std::ptrdiff_t col_stride;

    [[nodiscard]] StridedRow row(std::size_t r) const {
        return {data + static_cast<std::ptrdiff_t>(r) * row_stride, col_stride};
    }
};

// Calls work(rows) with the row source suited to the matrix's layout, chosen once per call so
// that the per-value access is resolved at compile time.
template <class Work>
decltype(auto) with_rows(const MatrixView<float>& values, Work&& work) {
    if (values.row_major()) {
        return work(ContiguousRows{values.data, values.row_stride});
    }
    return work(StridedRows{values.data, values.row_stride, values.col_stride});
}

}  // namespace velmoraine

// The leaves one tree reaches for a block of rows: the inner step of batched prediction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tree/tree_node.h"

namespace velmoraine {

// Rows [0, rows) of a native value matrix: value (r, f) is base[r * row_stride + f * col_stride].
struct RowBlock {
    const float* base = nullptr;
    std::ptrdiff_t row_stride = 0;
    std::ptrdiff_t col_stride = 1;
    std::size_t rows = 0;
};

// Largest tree, in nodes, walked in SIMD lanes. Larger trees do not stay in the nearest
// caches, and there the lanes' gathers wait longer than the portable walk's loads.
inline constexpr std::size_t vector_walk_nodes = 4096;

// leaves[r] = the leaf of `nodes` (a fitted tree of `node_count` nodes, root at 0) reached by
// row r of `block`, for every r; `n_features` bounds the features the tree reads. A tree of at
// most vector_walk_nodes nodes walks the rows in SIMD lanes where the processor has AVX-512,
// each lane taking the next row as soon as its row is at a leaf.
void walk_block(const TreeNode* nodes, std::size_t node_count, const RowBlock& block,
                std::size_t n_features, std::uint32_t* leaves);

// Whether walk_block takes the SIMD lanes for a tree of `node_count` nodes and `block`.
[[nodiscard]] bool walks_in_vector_lanes(std::size_t node_count, const RowBlock& block,
                                         std::size_t n_features);

// The same by the portable lockstep walk, whatever the processor.
void walk_block_portable(const TreeNode* nodes, const RowBlock& block, std::uint32_t* leaves);

}  // namespace velmoraine

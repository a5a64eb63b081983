// The leaves one packed tree reaches for a block of rows (see tree/fitted_nodes.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "prediction/tree_walk.h"

namespace velmoraine {

// Rows of a block below which the packed walk's lanes cost more than they save.
inline constexpr std::size_t min_packed_rows = 32;

// leaves[r] = the leaf of `nodes` (a tree's packed words with `feature_bits`) reached by
// row r of `block`, for every r of a block of at least one row; blocks of fewer than
// min_packed_rows rows walk a few rows in step instead of the lanes.
void walk_block_packed(const std::uint64_t* nodes, std::uint32_t feature_bits,
                       const RowBlock& block, std::uint32_t* leaves);

}  // namespace velmoraine

// Walking packed trees over a block of rows held column by column, from the start
// positions that the trees' top tables give (see top_levels.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "prediction/top_levels.h"
#include "prediction/tree_walk.h"

namespace velmoraine {

// Rows [0, rows) of a native value matrix held by columns: value (r, f) is data[f * stride + r].
struct ColumnBlock {
    const float* data = nullptr;
    std::ptrdiff_t stride = 0;
    std::size_t rows = 0;
    // Columns whose values of the rows about to start the walk prefetches, so that a block
    // larger than the core's own cache is read from further away without waiting; 0: none.
    std::size_t prefetched_columns = 0;
};

// Whether the processor has the column walk.
[[nodiscard]] bool column_walk_available();

// Whether the processor has the column walk and every value of `rows` rows of `features`
// columns `stride` apart is within 32-bit element offsets of the first.
[[nodiscard]] bool walks_in_columns(std::size_t rows, std::size_t features, std::ptrdiff_t stride);

// The distance between the columns that to_columns writes for blocks of at most `rows` rows:
// whole cache lines, an odd number of them, so that the same rows of different columns fall in
// different cache sets. With columns a multiple of 4 KiB apart, a row's values would all
// compete for one set of the core's first cache, and the top levels' loads and the walk's
// gathers would miss there. Example: 4,096 rows take 257 lines, 4,112 values.
[[nodiscard]] constexpr std::size_t column_copy_stride(std::size_t rows) {
    const std::size_t lines = (rows + 15) / 16;
    return (lines | 1) * 16;
}

// Copies the values of `block` into `out`, `features` columns of block.rows values each,
// column f starting at out + f * stride.
void to_columns(const RowBlock& block, std::size_t features, std::ptrdiff_t stride, float* out);

// positions[r] = top_position(top, row r of block) for every row; needs walks_in_columns.
void top_positions_of(const TopTable& top, const ColumnBlock& block, std::uint32_t* positions);

// Entries of the log that walk_columns needs for a block of `rows` rows.
[[nodiscard]] constexpr std::size_t column_log_size(std::size_t rows) {
    return 2 * (rows + 16);
}

// Memory that the walk brings toward the core's cache while it runs, a few cache lines a
// round: the next tree's nodes, so that a tree larger than the nearest caches is not fetched
// by the gathers of its next walk, one miss at a time.
struct Upcoming {
    const void* data = nullptr;
    std::size_t bytes = 0;
};

// leaves[r], on entry row r's start position in `top`, becomes the leaf of `nodes` (a tree's
// packed words with `feature_bits`, whose table is `top`) that row r reaches; `log` has room
// for column_log_size(block.rows) entries, overwritten. Needs walks_in_columns.
void walk_columns(const std::uint64_t* nodes, std::uint32_t feature_bits, const TopTable& top,
                  const ColumnBlock& block, std::uint32_t* leaves, std::uint32_t* log,
                  Upcoming upcoming = {});

}  // namespace velmoraine

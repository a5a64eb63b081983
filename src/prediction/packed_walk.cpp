// Walking one packed tree for a block of rows, in plain scalar code.
//
// A fixed number of lanes each follow one row. A round moves every lane `round_steps` steps
// without any branch: a lane at a leaf stays there (a packed leaf points to itself). After a
// round, each lane records its node as its row's leaf, and a lane whose last step did not move
// takes the next row not yet started, by masks rather than branches. The lanes' chains of
// loads are independent, so the processor overlaps them. Rows finish in any order, but each
// writes only its own slot, and its last write is its leaf: the result is that of walking the
// rows one by one.
// Example: 8 lanes, 100 rows: lanes start on rows 0-7; a lane whose row 3 reaches its leaf in
// the first round records it and starts row 8 at the root.
#include "prediction/packed_walk.h"

#include <algorithm>
#include <bit>

namespace velmoraine {
namespace {

// Eight lanes keep their nodes and rows in registers; four steps per round leave a finished
// lane idle for 1.5 steps on average, which costs less than checking for leaves every step.
constexpr std::size_t lanes = 8;
constexpr int round_steps = 4;

template <bool UnitColumns>
struct PackedStep {
    const std::uint64_t* nodes;
    std::ptrdiff_t col_stride;
    std::uint32_t feature_bits;
    std::uint32_t feature_mask;

    // The node after `index` for the row whose first value is at `row`.
    [[nodiscard]] inline std::uint32_t operator()(std::uint32_t index, const float* row) const {
        const std::uint64_t node = nodes[index];
        const float threshold = std::bit_cast<float>(static_cast<std::uint32_t>(node));
        const auto word = static_cast<std::uint32_t>(node >> 32);
        const std::uint32_t feature = word & feature_mask;
        const float value =
            UnitColumns ? row[feature] : row[static_cast<std::ptrdiff_t>(feature) * col_stride];
        const std::uint32_t not_above = value <= threshold;
        const std::uint32_t not_below = value >= threshold;
        const std::uint32_t ordered = ((word >> feature_bits) & 1u) ^ 1u;
        const std::uint32_t go_left = not_above & (ordered | not_below);
        return (word >> (feature_bits + 1)) + 1u - go_left;
    }
};

template <bool UnitColumns>
void walk(const std::uint64_t* nodes, std::uint32_t feature_bits, const RowBlock& block,
          std::uint32_t* leaves) {
    const PackedStep<UnitColumns> step{nodes, block.col_stride, feature_bits,
                                       (1u << feature_bits) - 1u};
    const std::size_t rows = block.rows;
    const std::ptrdiff_t stride = block.row_stride;
    std::uint32_t index[lanes];
    std::size_t slot[lanes];
    std::ptrdiff_t offset[lanes];
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        slot[lane] = std::min(lane, rows - 1);
        offset[lane] = static_cast<std::ptrdiff_t>(slot[lane]) * stride;
        index[lane] = 0;
    }
    std::size_t next = std::min(lanes, rows);
    while (next < rows) {
        for (int s = 1; s < round_steps; ++s) {
#pragma GCC unroll 8
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                index[lane] = step(index[lane], block.base + offset[lane]);
            }
        }
#pragma GCC unroll 8
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const std::uint32_t moved = step(index[lane], block.base + offset[lane]);
            leaves[slot[lane]] = moved;
            // All ones when the lane is at its leaf and rows remain.
            const std::size_t take =
                std::size_t{0} - static_cast<std::size_t>((moved == index[lane]) & (next < rows));
            slot[lane] = (slot[lane] & ~take) | (next & take);
            offset[lane] = static_cast<std::ptrdiff_t>(
                (static_cast<std::size_t>(offset[lane]) & ~take) |
                (static_cast<std::size_t>(static_cast<std::ptrdiff_t>(next) * stride) & take));
            index[lane] = moved & ~static_cast<std::uint32_t>(take);
            next += take & 1u;
        }
    }
    // The last rows: step every lane until none moves.
    for (bool any = true; any;) {
        any = false;
#pragma GCC unroll 8
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const std::uint32_t moved = step(index[lane], block.base + offset[lane]);
            any |= moved != index[lane];
            index[lane] = moved;
        }
    }
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        leaves[slot[lane]] = index[lane];
    }
}

// A few rows, fewer than the lanes would keep busy: `lanes` rows at a time step together,
// each lane only until its row is at its leaf, so that their chains of loads overlap without
// any row taking more steps than its depth.
template <bool UnitColumns>
void walk_few(const std::uint64_t* nodes, std::uint32_t feature_bits, const RowBlock& block,
              std::uint32_t* leaves) {
    const std::uint32_t shift = feature_bits + 1;
    const PackedStep<UnitColumns> step{nodes, block.col_stride, feature_bits,
                                       (1u << feature_bits) - 1u};
    const auto at_leaf = [&](std::uint32_t index) {
        return static_cast<std::uint32_t>(nodes[index] >> 32) >> shift == index;
    };
    std::size_t r = 0;
    for (; r + lanes <= block.rows; r += lanes) {
        const float* base = block.base + static_cast<std::ptrdiff_t>(r) * block.row_stride;
        std::uint32_t index[lanes] = {};
        for (bool moved = true; moved;) {
            moved = false;
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                if (!at_leaf(index[lane])) {
                    index[lane] = step(index[lane],
                                       base + static_cast<std::ptrdiff_t>(lane) * block.row_stride);
                    moved = true;
                }
            }
        }
        std::copy(index, index + lanes, leaves + r);
    }
    for (; r < block.rows; ++r) {
        const float* row = block.base + static_cast<std::ptrdiff_t>(r) * block.row_stride;
        std::uint32_t index = 0;
        while (!at_leaf(index)) {
            index = step(index, row);
        }
        leaves[r] = index;
    }
}

}  // namespace

void walk_block_packed(const std::uint64_t* nodes, std::uint32_t feature_bits,
                       const RowBlock& block, std::uint32_t* leaves) {
    const bool few = block.rows < min_packed_rows;
    if (block.col_stride == 1) {
        (few ? walk_few<true> : walk<true>)(nodes, feature_bits, block, leaves);
    } else {
        (few ? walk_few<false> : walk<false>)(nodes, feature_bits, block, leaves);
    }
}

}  // namespace velmoraine

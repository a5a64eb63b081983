// The out-of-bag evaluation rows of a fit and each tree's out-of-bag flags over them, shared
// by the regression and the classifier forest.
//
// Example: 1000 training rows, oob on, no oob_rows, bootstrap_max 200: the evaluation rows are
// 200 distinct rows drawn from stream 3 of the seed; with tracking rows {7, 3, 7} they are
// exactly those three, duplicates included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "forest/config.h"

namespace velmoraine {

// The tracking rows when given; else, with oob, min(oob_rows or bootstrap_max or n_rows,
// n_rows) rows from stream 3 of the seed; else none.
[[nodiscard]] std::vector<std::uint64_t> evaluation_rows(
    std::uint64_t n_rows, const Config& config, std::optional<std::uint64_t> oob_rows,
    std::optional<std::span<const std::uint64_t>> tracking_rows);

// One bit per evaluation row, set when the tree left that row out. A tree without an in-bag
// mask leaves no row out.
[[nodiscard]] std::vector<std::uint64_t> out_of_bag_bits(const std::vector<std::uint8_t>& in_bag,
                                                         std::span<const std::uint64_t> rows);

[[nodiscard]] inline bool left_out(const std::uint64_t* bits, std::size_t i) {
    return (bits[i / 64] >> (i % 64) & 1) != 0;
}

}  // namespace velmoraine

// Row-list routines shared by every split search: the evaluation window, rows ranked by
// code, and the in-place partition of a node's run.
//
// Example: a run whose rows have codes 5, 1, 4, 0, partitioned by the ordered split at
// code 3: 5 goes right and is swapped with the last row (0), 0 goes left, 1 goes left, 4 goes
// right and meets the end. The run now reads 0, 1, 4, 5 and the left count is 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/matrix.h"
#include "common/rng.h"

namespace velmoraine {

// Ordered: code below the threshold goes left. Equality: code equal to it goes left.
enum class SplitKind : std::uint8_t { ordered, equality };

// A chosen split on codes and the score it gains over the unsplit window (at least 0).
struct Split {
    std::uint32_t feature = 0;
    std::uint32_t code = 0;
    SplitKind kind = SplitKind::ordered;
    float gain = 0.0f;

    friend bool operator==(const Split&, const Split&) = default;
};

// A row index and that row's code for one feature.
struct RankedRow {
    std::size_t row = 0;
    std::uint32_t code = 0;
};

// Runs of at most this many rows are ranked by insertion sort.
inline constexpr std::size_t insertion_sort_limit = 20;

[[nodiscard]] constexpr bool goes_left(std::uint32_t code, std::uint32_t threshold,
                                       SplitKind kind) {
    return kind == SplitKind::equality ? code == threshold : code < threshold;
}

// Start of the `window` consecutive entries of a node's run that its split search reads:
// the node start itself (no draw) when window == count, else start plus a uniform draw
// from [0, count - window].
[[nodiscard]] std::size_t evaluation_start(std::size_t start, std::size_t count, std::size_t window,
                                           Rng& rng);

// Replaces `out` with the rows rows[start, start + count) and their codes for `feature`,
// in ascending code order (order among equal codes unspecified).
void ranked_rows(const MatrixView<std::uint32_t>& codes, std::span<const std::uint32_t> rows,
                 std::size_t start, std::size_t count, std::size_t feature,
                 std::vector<RankedRow>& out);

// Reorders rows[start, start + count) in place so that the rows the split sends left come
// first; returns their number. Not stable.
[[nodiscard]] std::size_t partition(const MatrixView<std::uint32_t>& codes,
                                    std::span<std::uint32_t> rows, std::size_t start,
                                    std::size_t count, std::size_t feature, std::uint32_t threshold,
                                    SplitKind kind);

}  // namespace velmoraine

// A tree's own copy of its sampled rows: their codes (row-major) and one per-row value
// (targets or labels), gathered once before growing. The split search then reads a few MiB
// in sample order instead of scattered rows of the whole code matrix, which keeps many
// trees grown at once from competing for memory bandwidth. Growing over the copy with the row
// list 0, 1, ..., n - 1 reads the same values in the same order as growing over the sampled
// rows of the full data, so the tree is the same. Example: rows (7, 2, 7) of a 10-row matrix
// become copy rows 0, 1 and 2 holding the codes of rows 7, 2 and 7.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/matrix.h"

namespace velmoraine {

// Largest copy of one tree's codes: above it, the copies of the trees grown at once would
// cost more memory than the locality gains.
inline constexpr std::size_t max_sample_copy_bytes = std::size_t{64} << 20;

// True when growing a tree over a copy of `sample_rows` sampled rows of a `n_rows`-row code
// matrix with `n_features` columns pays: the sample is at most half the rows and its copy
// small enough.
[[nodiscard]] bool sample_copy_pays(std::size_t n_rows, std::size_t sample_rows,
                                    std::size_t n_features);

// The codes of `rows`, row i of the result holding row rows[i] of `codes`.
struct SampleCodes {
    std::vector<std::uint32_t> values;
    MatrixView<std::uint32_t> view;
};

[[nodiscard]] SampleCodes copy_sample_codes(const MatrixView<std::uint32_t>& codes,
                                            std::span<const std::uint32_t> rows);

// values[rows[i]] for each i.
template <class T>
[[nodiscard]] std::vector<T> copy_sample_values(std::span<const T> values,
                                                std::span<const std::uint32_t> rows) {
    std::vector<T> copy(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        copy[i] = values[rows[i]];
    }
    return copy;
}

// Replaces the row list by 0, 1, ..., n - 1: the rows of the copy.
void number_sample_rows(std::span<std::uint32_t> rows);

}  // namespace velmoraine

// The leaf that every tree reaches for every row, the per-tree answer of `apply`: entry
// (row r, tree t) of a row-major n_rows x n_trees matrix is the index of the leaf in tree t's
// node array. Example: a stump [split, leaf, leaf] gives 1 for a row going left, 2 otherwise.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.h"
#include "common/matrix.h"
#include "common/parallel.h"
#include "prediction/batching.h"
#include "prediction/kernel.h"
#include "prediction/traversal.h"

namespace velmoraine {

// Fills `out` (values.rows x trees.size()) with the leaf each tree reaches for each row of
// validated `values`, trees visited `per_batch` at a time so that a batch stays cached. Fails
// with stopped_error() once the thread's stop token is raised, leaving `out` incomplete.
template <PredictionTrees Trees>
[[nodiscard]] Status reached_leaves(const Trees& trees, const MatrixView<float>& values,
                                    std::size_t per_batch, std::span<std::uint32_t> out) {
    const std::size_t count = trees.size();
    const std::size_t step = std::max<std::size_t>(per_batch, 1);
    if (values.cols == 0) {
        // Without features every tree is a single leaf.
        std::fill(out.begin(), out.end(), 0u);
        return {};
    }
    const std::size_t chunk = prediction_chunk_rows(values.rows, worker_count());
    return with_rows(values, [&](const auto& rows) {
        return stoppable_chunks(
            values.rows, chunk, [&](std::size_t, std::size_t begin, std::size_t end) {
                for (std::size_t first = 0; first < count && !stop_requested(); first += step) {
                    const std::size_t last = std::min(count, first + step);
                    for (std::size_t r = begin; r < end; ++r) {
                        const auto row = rows.row(r);
                        std::uint32_t* row_out = out.data() + r * count;
                        for (std::size_t t = first; t < last; ++t) {
                            row_out[t] = leaf_index(trees.nodes(t), row);
                        }
                    }
                }
            });
    });
}

}  // namespace velmoraine

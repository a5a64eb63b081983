// The batched prediction kernel: every tree of a forest on every row of a native value matrix.
//
// Rows are cut into chunks (prediction_chunk_rows), one task per chunk owning its slice of the
// output. Within a chunk, trees are visited in batches of `trees_per_batch` consecutive trees:
// every row of the chunk passes through the whole batch before the next batch starts, so a
// batch stays cached. Each row still adds its trees' outputs in forest order, tree 0 first,
// so neither the chunking nor the batching nor the thread count changes a single bit.
// Example: 5 trees, batches of 2, rows r0 and r1: trees {0,1} for r0, r1; {2,3} for r0, r1;
// {4} for r0, r1; row r0 has summed t0 + t1 + t2 + t3 + t4 in that order.
//
// Rows go through a tree walk_lanes at a time, in step (leaf_indices): one walk is a chain of
// dependent node loads, and several independent chains overlap their cache misses. This
// changes no row's order of additions.
//
// The kind of tree is a compile-time policy (see PredictionTrees), so a regression tree and a
// class tree with a leaf distribution share the loop without any indirect call per row.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/matrix.h"
#include "common/parallel.h"
#include "prediction/batching.h"
#include "prediction/traversal.h"
#include "tree/tree_node.h"

namespace velmoraine {

// A forest's trees as the kernel sees them: how many, each one's node array, the number of
// outputs per row, and how a reached leaf adds its `outputs()` values to a row's outputs.
template <class Trees>
concept PredictionTrees =
    requires(const Trees& trees, std::size_t tree, std::uint32_t leaf, float* out) {
        { trees.size() } -> std::convertible_to<std::size_t>;
        { trees.outputs() } -> std::convertible_to<std::size_t>;
        { trees.nodes(tree) } -> std::same_as<const TreeNode*>;
        trees.add_leaf(tree, leaf, out);
    };

namespace kernel_detail {

// Rows walked through a tree together. Each row still adds its trees' outputs in tree order.
inline constexpr std::size_t walk_lanes = 8;

// Adds the outputs of trees [first, last) for the walk_lanes rows from `begin` to `out`.
template <PredictionTrees Trees, class Rows>
void add_lanes(const Trees& trees, const Rows& rows, std::size_t begin, std::size_t first,
               std::size_t last, float* out) {
    const std::size_t outputs = trees.outputs();
    decltype(rows.row(0)) lane_rows[walk_lanes];
    for (std::size_t lane = 0; lane < walk_lanes; ++lane) {
        lane_rows[lane] = rows.row(begin + lane);
    }
    std::uint32_t leaves[walk_lanes];
    for (std::size_t t = first; t < last; ++t) {
        leaf_indices<walk_lanes>(trees.nodes(t), lane_rows, leaves);
        for (std::size_t lane = 0; lane < walk_lanes; ++lane) {
            trees.add_leaf(t, leaves[lane], out + lane * outputs);
        }
    }
}

// A raised stop token ends the work before the next batch of trees, leaving `out` incomplete:
// a chunk of a large forest may take seconds, too long to wait for.
template <PredictionTrees Trees, class Rows>
void accumulate(const Trees& trees, const Rows& rows, std::size_t begin, std::size_t end,
                std::size_t per_batch, float* out) {
    const std::size_t n_trees = trees.size();
    const std::size_t outputs = trees.outputs();
    const std::size_t step = std::max<std::size_t>(per_batch, 1);
    for (std::size_t first = 0; first < n_trees && !stop_requested(); first += step) {
        const std::size_t last = std::min(n_trees, first + step);
        std::size_t r = begin;
        for (; r + walk_lanes <= end; r += walk_lanes) {
            add_lanes(trees, rows, r, first, last, out + (r - begin) * outputs);
        }
        float* row_out = out + (r - begin) * outputs;
        for (; r < end; ++r, row_out += outputs) {
            const auto row = rows.row(r);
            for (std::size_t t = first; t < last; ++t) {
                trees.add_leaf(t, leaf_index(trees.nodes(t), row), row_out);
            }
        }
    }
}

}  // namespace kernel_detail

// Writes into `out` (rows [begin, end) times outputs(), row-major) each row's sum of its
// trees' outputs in forest order, undivided. For callers that reduce the sums themselves.
template <PredictionTrees Trees>
void sum_outputs(const Trees& trees, const MatrixView<float>& values, std::size_t begin,
                 std::size_t end, std::size_t per_batch, std::span<float> out) {
    std::fill(out.begin(), out.end(), 0.0f);
    with_rows(values, [&](const auto& rows) {
        kernel_detail::accumulate(trees, rows, begin, end, per_batch, out.data());
    });
}

// Per row of validated `values`, the sum of the trees' outputs divided by `divisor`:
// values.rows times outputs() floats, row-major. Once the thread's stop token is raised the
// rest is skipped, and the caller, which asked for the stop, drops the result.
template <PredictionTrees Trees>
[[nodiscard]] std::vector<float> predict_outputs(const Trees& trees,
                                                 const MatrixView<float>& values,
                                                 std::size_t per_batch, float divisor) {
    const std::size_t outputs = trees.outputs();
    std::vector<float> result(values.rows * outputs);
    const std::size_t chunk = prediction_chunk_rows(values.rows, worker_count());
    parallel_chunks(values.rows, chunk, [&](std::size_t, std::size_t begin, std::size_t end) {
        const std::span<float> slice(result.data() + begin * outputs, (end - begin) * outputs);
        sum_outputs(trees, values, begin, end, per_batch, slice);
        for (float& value : slice) {
            value /= divisor;
        }
    });
    return result;
}

}  // namespace velmoraine

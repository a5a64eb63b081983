// The batched prediction kernel: every tree of a forest on every row of a native value matrix.
//
// Rows are cut into chunks (forest_chunk_rows), one task per chunk owning its slice of the
// output. Within a chunk, one tree at a time walks a block of rows (walk_block), so the tree
// stays cached while the rows pass, and then adds its leaves' outputs to those rows. Each row
// therefore adds its trees' outputs in forest order, tree 0 first, so neither the chunking nor
// the thread count nor the order in which rows reach their leaves changes a single bit.
// Example: 3 trees, rows r0 and r1: tree 0 for r0, r1; tree 1 for r0, r1; tree 2 for r0, r1;
// row r0 has summed t0 + t1 + t2 in that order.
//
// Trees whose nodes are packed (tree/fitted_nodes.h) walk those words, the trees' only copy of
// their nodes; where the processor has AVX-512 they walk the block by columns (column_walk.h),
// each tree's first levels decided from its top table with plain vector loads. Trees kept as
// node records walk those. Either way a row reaches the same leaf.
//
// What a call holds besides its input, its output and the trees, per task, so per thread:
// the leaves of one block (4 bytes a row, 256 KiB at the most, blocks and chunks having at
// most max_chunk_rows rows), the column walk's log (8 bytes a row, 512 KiB), the block's
// values copied by columns (ColumnCopy::max_column_copy values, 8 MiB) and the chunk's sums
// where they are wider than the output (8 bytes a row, 512 KiB, for regression; class sums
// behind labels are held to max_task_sum_bytes, 4 MiB, in batching.h): under 14 MiB, however
// large the forest. The forest itself adds its top tables once (layout_cache.h).
//
// The kind of tree is a compile-time policy (see PredictionTrees), so a regression tree and a
// class tree with a leaf distribution share the loop without any indirect call per row.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "common/matrix.h"
#include "common/parallel.h"
#include "prediction/batching.h"
#include "prediction/column_walk.h"
#include "prediction/packed_walk.h"
#include "prediction/top_levels.h"
#include "prediction/tree_walk.h"
#include "tree/fitted_nodes.h"

namespace velmoraine {

// The type in which a row's tree outputs are summed: the trees' `Sum` where they name one, else
// float.
template <class Trees>
struct OutputSum {
    using type = float;
};
template <class Trees>
    requires requires { typename Trees::Sum; }
struct OutputSum<Trees> {
    using type = typename Trees::Sum;
};
template <class Trees>
using OutputSumOf = typename OutputSum<Trees>::type;

// A forest's trees as the kernel sees them: how many, each one's nodes, the number of outputs
// per row, the trees' top tables (one per tree, or null), and how a reached leaf's value field
// adds its `outputs()` values to a row's outputs.
template <class Trees>
concept PredictionTrees =
    requires(const Trees& trees, std::size_t tree, std::uint32_t field, OutputSumOf<Trees>* out) {
        { trees.size() } -> std::convertible_to<std::size_t>;
        { trees.outputs() } -> std::convertible_to<std::size_t>;
        { trees.nodes(tree) } -> std::same_as<const FittedNodes&>;
        { trees.tops() } -> std::same_as<const TopTable*>;
        trees.add_leaf_field(tree, field, out);
    };

namespace kernel_detail {

// Calls with at most this many rows run on the calling thread.
inline constexpr std::size_t inline_rows = 64;

// Rows that one tree walks before the next tree starts for `rows` rows of `features` values:
// packed_block_rows when every tree walks packed words, else prediction_block_rows.
template <PredictionTrees Trees>
std::size_t walk_block_rows(const Trees& trees, std::size_t features, std::size_t rows) {
    const std::size_t n_trees = trees.size();
    std::uint64_t nodes = 0;
    bool packed = rows >= min_packed_rows;
    for (std::size_t t = 0; t < n_trees; ++t) {
        nodes += trees.nodes(t).size();
        packed = packed && trees.nodes(t).packed();
    }
    return packed ? packed_block_rows(features, nodes / std::max<std::size_t>(n_trees, 1))
                  : prediction_block_rows(tree_bytes(nodes, 0), n_trees);
}

// The current block's values by columns, for the column walk: a column-major matrix is read
// in place; any other layout is copied once per block, for all trees, into a buffer made on
// first use.
class ColumnCopy {
public:
    // Values of the largest copy, 8 MiB: beyond it, the packed walk reads the rows in place.
    static constexpr std::size_t max_column_copy = std::size_t{1} << 21;
    // Bytes of a block's values that stay in a core's own cache beside the trees.
    static constexpr std::size_t cached_block_bytes = std::size_t{1} << 19;

    ColumnCopy(const MatrixView<float>& values, std::size_t block_rows, std::size_t rows,
               const TopTable* tops)
        : values_(values),
          in_place_(values.row_stride == 1 && values.cols > 1),
          usable_(tops != nullptr &&
                  (in_place_ ? walks_in_columns(rows, values.cols, values.col_stride)
                             : block_rows * values.cols <= max_column_copy &&
                                   walks_in_columns(block_rows, values.cols,
                                                    static_cast<std::ptrdiff_t>(
                                                        column_copy_stride(block_rows))))),
          block_rows_(block_rows) {}

    [[nodiscard]] bool usable() const { return usable_; }

    // Room for the column walk's log of a block.
    [[nodiscard]] std::uint32_t* log() {
        log_.resize(column_log_size(block_rows_));
        return log_.data();
    }

    // The columns of `block`, one of the matrix's blocks of at most block_rows rows.
    const ColumnBlock& of(const RowBlock& block) {
        if (in_place_) {
            current_ = {block.base, values_.col_stride, block.rows, prefetched_columns(block.rows)};
        } else {
            const auto stride = static_cast<std::ptrdiff_t>(column_copy_stride(block_rows_));
            copy_.resize(column_copy_stride(block_rows_) * values_.cols);
            to_columns(block, values_.cols, stride, copy_.data());
            current_ = {copy_.data(), stride, block.rows, prefetched_columns(block.rows)};
        }
        return current_;
    }

private:
    // A block's values beyond the core's own cache are prefetched ahead of the walk's rows:
    // the gathers would otherwise wait on the shared cache, on every core at once.
    [[nodiscard]] std::size_t prefetched_columns(std::size_t rows) const {
        return rows * values_.cols * sizeof(float) > cached_block_bytes ? values_.cols : 0;
    }

    MatrixView<float> values_;
    bool in_place_;
    bool usable_;
    std::size_t block_rows_;
    std::vector<float> copy_;
    std::vector<std::uint32_t> log_;
    ColumnBlock current_;
};

// A raised stop token ends the work before the next batch of `per_batch` trees, leaving `out`
// incomplete: a chunk of a large forest may take seconds, too long to wait for.
template <PredictionTrees Trees>
void accumulate(const Trees& trees, const MatrixView<float>& values, std::size_t begin,
                std::size_t end, std::size_t per_batch, OutputSumOf<Trees>* out) {
    const std::size_t n_trees = trees.size();
    const std::size_t outputs = trees.outputs();
    const std::size_t step = std::max<std::size_t>(per_batch, 1);
    const std::size_t rows = end - begin;
    const TopTable* tops = rows >= min_packed_rows ? trees.tops() : nullptr;
    // Blocks of equal size: a short last block would pay each tree's start and the lanes'
    // draining at its end for few rows.
    const std::size_t largest_block = walk_block_rows(trees, values.cols, rows);
    const std::size_t blocks =
        rows <= largest_block ? 1 : (rows + largest_block - 1) / largest_block;
    const std::size_t block_rows = blocks == 1 ? rows : (rows + blocks - 1) / blocks;
    const std::size_t most_rows = std::min(block_rows, rows);
    std::vector<std::uint32_t> leaves(most_rows);
    ColumnCopy columns(values, most_rows, rows, tops);
    for (std::size_t first = begin; first < end; first += block_rows) {
        const std::size_t count = std::min(block_rows, end - first);
        const RowBlock block{values.data + static_cast<std::ptrdiff_t>(first) * values.row_stride,
                             values.row_stride, values.col_stride, count};
        OutputSumOf<Trees>* block_out = out + (first - begin) * outputs;
        const ColumnBlock* by_columns = nullptr;
        for (std::size_t t = 0; t < n_trees; ++t) {
            if (t % step == 0 && stop_requested()) {
                return;
            }
            const FittedNodes& nodes = trees.nodes(t);
            const std::uint64_t* words = nodes.packed_words();
            if (words != nullptr && columns.usable() && count >= min_packed_rows) {
                if (by_columns == nullptr) {
                    by_columns = &columns.of(block);
                }
                top_positions_of(tops[t], *by_columns, leaves.data());
                // The next tree, or the first for the next block.
                const FittedNodes& next = trees.nodes(t + 1 < n_trees ? t + 1 : 0);
                const Upcoming upcoming{next.packed_words(),
                                        next.packed() ? next.size() * sizeof(std::uint64_t) : 0};
                walk_columns(words, nodes.feature_bits(), tops[t], *by_columns, leaves.data(),
                             columns.log(), upcoming);
            } else if (words != nullptr) {
                walk_block_packed(words, nodes.feature_bits(), block, leaves.data());
            } else {
                walk_block(nodes.plain_nodes(), nodes.size(), block, values.cols, leaves.data());
            }
            if (words != nullptr) {
                const std::uint32_t* fields = nodes.value_fields();
                for (std::size_t r = 0; r < count; ++r) {
                    trees.add_leaf_field(t, fields[leaves[r]], block_out + r * outputs);
                }
            } else {
                for (std::size_t r = 0; r < count; ++r) {
                    trees.add_leaf_field(t, nodes.value_bits(leaves[r]), block_out + r * outputs);
                }
            }
        }
    }
}

}  // namespace kernel_detail

// Writes into `out` (rows [begin, end) times outputs(), row-major) each row's sum of its
// trees' outputs in forest order, undivided. For callers that reduce the sums themselves.
template <PredictionTrees Trees>
void sum_outputs(const Trees& trees, const MatrixView<float>& values, std::size_t begin,
                 std::size_t end, std::size_t per_batch, std::span<OutputSumOf<Trees>> out) {
    std::fill(out.begin(), out.end(), OutputSumOf<Trees>{0});
    if (begin < end) {
        kernel_detail::accumulate(trees, values, begin, end, per_batch, out.data());
    }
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
    const std::size_t chunk =
        forest_chunk_rows(values.rows, worker_count(),
                          kernel_detail::walk_block_rows(trees, values.cols, values.rows));
    const auto mean_of_chunk = [&](std::size_t, std::size_t begin, std::size_t end) {
        const std::span<float> slice(result.data() + begin * outputs, (end - begin) * outputs);
        if constexpr (std::is_same_v<OutputSumOf<Trees>, float>) {
            sum_outputs(trees, values, begin, end, per_batch, slice);
            for (float& value : slice) {
                value /= divisor;
            }
        } else {
            std::vector<OutputSumOf<Trees>> sums(slice.size());
            sum_outputs(trees, values, begin, end, per_batch, std::span(sums));
            for (std::size_t i = 0; i < slice.size(); ++i) {
                slice[i] = static_cast<float>(sums[i] / static_cast<OutputSumOf<Trees>>(divisor));
            }
        }
    };
    // A few rows run on the calling thread: handing them to the pool costs more than
    // predicting them.
    if (values.rows <= kernel_detail::inline_rows) {
        mean_of_chunk(0, 0, values.rows);
    } else {
        parallel_chunks(values.rows, chunk, mean_of_chunk);
    }
    return result;
}

}  // namespace velmoraine

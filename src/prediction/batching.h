// The sizes that shape batched prediction: trees per cache-sized batch and rows per chunk.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmoraine {

// Trees of one batch should fit in this many bytes so they stay cached while rows pass.
inline constexpr std::uint64_t tree_batch_bytes = 524288;

// Largest number of rows one prediction task handles.
inline constexpr std::size_t max_chunk_rows = 65536;

// Smallest number of rows of a prediction task: below it, starting the task and bringing the
// trees into its core's cache cost more than walking the rows. 64 rows of 50 trees of depth
// 10 are about 30,000 node visits, tens of microseconds, so that a call of 1,000 rows still
// gives every core of a large machine a task.
inline constexpr std::size_t min_chunk_rows = 64;

// Bytes of the per-row sums that one prediction task holds beside the output, when it sums
// more outputs a row than it returns (the class sums behind a predicted label).
inline constexpr std::size_t max_task_sum_bytes = std::size_t{1} << 22;

// Rows of a task whose sums of `outputs` floats a row stay within max_task_sum_bytes, at
// least 1: 4 MiB holds 65,536 rows of 16 classes, 1,048 rows of 1,000.
[[nodiscard]] std::size_t summed_task_rows(std::size_t outputs);

// Memory footprint of a tree: 16 bytes per node plus 4 per stored leaf value.
[[nodiscard]] std::uint64_t tree_bytes(std::uint64_t node_count, std::uint64_t leaf_value_count);

// Rows that one tree walks before the next tree starts, from the trees' average size: a tree
// of at most 64 KiB stays in the nearest caches, and then 16,384 rows still do; a larger tree
// is fetched from further away for every block, so its blocks have 65,536 rows.
[[nodiscard]] std::size_t prediction_block_rows(std::uint64_t total_tree_bytes,
                                                std::size_t tree_count);

// Rows of a block walked by every tree in turn when every tree's nodes are packed, from the
// row's `features` and the trees' mean node count. Trees of at most 4,096 nodes stay in the
// nearest caches, and then the block's values, at most 512 KiB, stay in the core's own cache
// while the trees pass, so that the cores do not all stream their blocks from the shared
// cache at once: a power of two from 1,024 to 16,384. A larger tree is fetched from further
// away for every block, so its blocks have 65,536 rows.
[[nodiscard]] std::size_t packed_block_rows(std::size_t features, std::uint64_t mean_nodes);

// Trees visited together: tree_batch_bytes over the average tree size (rounded up), at least
// 1 and at most `tree_count`; 1 when the average exceeds tree_batch_bytes.
[[nodiscard]] std::size_t trees_per_batch(std::uint64_t total_tree_bytes, std::size_t tree_count);

// Rows per prediction task: about four tasks per thread, clamped to [min_chunk_rows,
// max_chunk_rows].
[[nodiscard]] std::size_t prediction_chunk_rows(std::size_t n_rows, std::size_t threads);

// Rows per prediction task when every task walks its rows in blocks of `block_rows` rows, each
// block fetching every tree once. Where four tasks per thread would cut the blocks short, the
// trees of a forest larger than the caches would be fetched that much more often on every
// core at once: the tasks are then as few as give each thread the same number of tasks of at
// most one block, for example 199,728 rows on 15 threads in blocks of 65,536 rows give 15
// tasks of 13,316 rows, 10^6 rows give 30 of 33,334. Never fewer rows than
// prediction_chunk_rows.
[[nodiscard]] std::size_t forest_chunk_rows(std::size_t n_rows, std::size_t threads,
                                            std::size_t block_rows);

}  // namespace velmoraine

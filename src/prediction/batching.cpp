#include "prediction/batching.h"

#include <algorithm>
#include <bit>

#include "prediction/tree_walk.h"

namespace velmoraine {

std::uint64_t tree_bytes(std::uint64_t node_count, std::uint64_t leaf_value_count) {
    return node_count * 16 + leaf_value_count * 4;
}

std::size_t summed_task_rows(std::size_t outputs) {
    return std::max<std::size_t>(
        max_task_sum_bytes / (sizeof(float) * std::max<std::size_t>(outputs, 1)), 1);
}

std::size_t trees_per_batch(std::uint64_t total_tree_bytes, std::size_t tree_count) {
    if (tree_count == 0) {
        return 0;
    }
    const std::uint64_t count = tree_count;
    const std::uint64_t average = total_tree_bytes / count + (total_tree_bytes % count != 0);
    if (average > tree_batch_bytes) {
        return 1;
    }
    const std::uint64_t batch = tree_batch_bytes / std::max<std::uint64_t>(average, 1);
    return static_cast<std::size_t>(std::min(batch, count));
}

std::size_t prediction_block_rows(std::uint64_t total_tree_bytes, std::size_t tree_count) {
    constexpr std::uint64_t cached_tree_bytes = 65536;
    const std::uint64_t count = std::max<std::size_t>(tree_count, 1);
    return total_tree_bytes / count > cached_tree_bytes ? 65536 : 16384;
}

std::size_t packed_block_rows(std::size_t features, std::uint64_t mean_nodes) {
    if (mean_nodes > vector_walk_nodes) {
        return 65536;
    }
    constexpr std::uint64_t block_bytes = 524288;
    const std::uint64_t row_bytes = std::max<std::uint64_t>(features, 1) * sizeof(float);
    const std::uint64_t rows = std::bit_floor(std::max<std::uint64_t>(block_bytes / row_bytes, 1));
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(rows, 1024, 16384));
}

std::size_t prediction_chunk_rows(std::size_t n_rows, std::size_t threads) {
    const std::size_t tasks = 4 * std::max<std::size_t>(threads, 1);
    const std::size_t rows = n_rows / tasks + (n_rows % tasks != 0);
    return std::clamp<std::size_t>(rows, min_chunk_rows, max_chunk_rows);
}

std::size_t forest_chunk_rows(std::size_t n_rows, std::size_t threads, std::size_t block_rows) {
    const std::size_t chunk = prediction_chunk_rows(n_rows, threads);
    if (block_rows <= chunk) {
        return chunk;
    }
    const std::size_t workers = std::max<std::size_t>(threads, 1);
    const std::size_t block = std::min(block_rows, max_chunk_rows);
    const std::size_t per_round = workers * block;
    const std::size_t rounds =
        std::max<std::size_t>(n_rows / per_round + (n_rows % per_round != 0), 1);
    const std::size_t tasks = rounds * workers;
    const std::size_t rows = n_rows / tasks + (n_rows % tasks != 0);
    return std::clamp(rows, chunk, block);
}

}  // namespace velmoraine

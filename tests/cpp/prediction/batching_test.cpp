#include "prediction/batching.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmoraine {
namespace {

struct BatchCase {
    const char* name;
    std::uint64_t node_count;   // per tree
    std::uint64_t leaf_values;  // per tree
    std::size_t trees;
    std::size_t expected;
};

TEST(TreesPerBatch, FollowsTheAverageTreeSize) {
    const BatchCase cases[] = {
        {"one tree above the budget", 40000, 0, 1, 1},
        {"average of exactly the budget", 32768, 0, 3, 1},
        {"budget over 16000 bytes", 1000, 0, 100, 32},
        {"capped at the tree count", 100, 0, 10, 10},
        {"leaf values count 4 bytes each", 1000, 1000, 100, 524288 / 20000},
        {"empty trees count as one byte", 0, 0, 7, 7},
        {"no trees", 5, 0, 0, 0},
    };
    for (const BatchCase& c : cases) {
        const std::uint64_t total = c.trees * tree_bytes(c.node_count, c.leaf_values);
        EXPECT_EQ(trees_per_batch(total, c.trees), c.expected) << c.name;
    }
}

TEST(TreesPerBatch, RoundsTheAverageUp) {
    // 1000 trees of 16384 bytes fill the budget 32 at a time; one extra byte anywhere makes
    // the average 16385 and the batch one tree smaller.
    EXPECT_EQ(trees_per_batch(16384u * 1000, 1000), 32u);
    EXPECT_EQ(trees_per_batch(16384u * 1000 + 1, 1000), tree_batch_bytes / 16385);
}

TEST(PredictionChunkRows, AimsAtFourChunksPerThreadWithinBounds) {
    struct Case {
        std::size_t rows;
        std::size_t threads;
        std::size_t expected;
    };
    const Case cases[] = {
        {100000, 8, 3125},                                          // exactly 100000 / 32
        {100001, 8, 3126},                                          // rounded up
        {10, 8, 64},       {1000, 15, 64},                          // at least min_chunk_rows
        {0, 8, 64},        {8000, 8, 250},   {10000000, 1, 65536},  // at most max_chunk_rows
        {16384, 1, 4096},  {16385, 1, 4097}, {262144, 1, 65536},   {262148, 1, 65536},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prediction_chunk_rows(c.rows, c.threads), c.expected)
            << c.rows << " rows on " << c.threads << " threads";
    }
}

// Tasks of blocks of large trees: as few as give every thread the same number of tasks of
// at most one block, never fewer rows than four tasks per thread would have.
TEST(ForestChunkRows, EveryThreadTheSameNumberOfTasksOfAtMostOneBlock) {
    struct Case {
        std::size_t rows, threads, block, expected;
    };
    const Case cases[] = {
        {199728, 15, 65536, 13316},    // one task per thread instead of four
        {1000000, 15, 65536, 33334},   // 30 tasks: a 16th block-sized task would wait alone
        {10000000, 15, 65536, 65536},  // four tasks per thread are whole blocks already
        {983040, 15, 65536, 65536},    // exactly one block per thread
        {1000000, 15, 4096, 16667},    // blocks shorter than the tasks: four tasks per thread
        {1000, 15, 65536, 67},         // few rows: still one task per thread
        {10, 8, 65536, 64},            // at least min_chunk_rows
        {1000000, 1, 65536, 65536},    // one thread: blocks of the full size
        {1000000, 0, 200000, 65536},   // no more than max_chunk_rows
    };
    for (const Case& c : cases) {
        EXPECT_EQ(forest_chunk_rows(c.rows, c.threads, c.block), c.expected)
            << c.rows << " rows on " << c.threads << " threads in blocks of " << c.block;
    }
}

// The class sums of a task stay within 4 MiB, whatever the class count, and at least one row.
TEST(SummedTaskRows, SumsWithinTheirBytes) {
    struct Case {
        std::size_t outputs, expected;
    };
    for (const Case c : {Case{16, 65536}, Case{1000, 1048}, Case{std::size_t{1} << 22, 1},
                         Case{std::size_t{1} << 40, 1}}) {
        EXPECT_EQ(summed_task_rows(c.outputs), c.expected) << c.outputs << " outputs";
        EXPECT_LE(summed_task_rows(c.outputs) * c.outputs * sizeof(float),
                  std::max(max_task_sum_bytes, c.outputs * sizeof(float)));
    }
}

TEST(PredictionBlockRows, LargerBlocksForTreesBeyondTheNearestCaches) {
    EXPECT_EQ(prediction_block_rows(65536u * 10, 10), 16384u);
    EXPECT_EQ(prediction_block_rows(65536u * 10 + 10, 10), 65536u);
    EXPECT_EQ(prediction_block_rows(0, 0), 16384u);
}

// Blocks of small trees' rows hold at most 512 KiB of values, as a power of two within
// [1024, 16384]; larger trees keep the blocks of 65,536 rows.
TEST(PackedBlockRows, ValuesFitTheCoresOwnCache) {
    struct Case {
        std::size_t features;
        std::uint64_t mean_nodes;
        std::size_t expected;
    };
    const Case cases[] = {
        {20, 720, 4096},   // 524288 / 80 = 6553
        {32, 4096, 4096},  // exactly 512 KiB
        {33, 4096, 2048},  {1, 100, 16384},   {0, 100, 16384},
        {1000, 100, 1024}, {20, 4097, 65536}, {1, 30000, 65536},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(packed_block_rows(c.features, c.mean_nodes), c.expected)
            << c.features << " features, " << c.mean_nodes << " nodes";
    }
}

}  // namespace
}  // namespace velmoraine

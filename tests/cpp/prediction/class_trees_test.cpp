#include "prediction/class_trees.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmoraine {
namespace {

ClassTree sized(std::size_t nodes, std::size_t leaf_values) {
    return ClassTree{std::vector<TreeNode>(nodes), std::vector<float>(leaf_values), 2};
}

// A class tree weighs 16 bytes per node and 4 per leaf value; the batch is 512 KiB over the
// average weight, rounded up, between 1 and the tree count.
TEST(ClassTreesPerBatchTest, CountsLeafValues) {
    struct Case {
        std::size_t trees;
        std::size_t nodes;
        std::size_t leaf_values;
        std::size_t expected;
    };
    const std::vector<Case> cases = {
        {100, 1000, 1000, 524288 / (1000 * 16 + 1000 * 4)},
        {3, 30000, 10000, 1},  // 520000 bytes: just fits, one tree
        {3, 32000, 2000, 1},   // 520000 bytes
        {2, 32768, 1, 1},      // above 512 KiB
        {10, 100, 202, 10},    // capped at the tree count
    };
    for (const Case& c : cases) {
        const std::vector<ClassTree> trees(c.trees, sized(c.nodes, c.leaf_values));
        EXPECT_EQ(trees_per_batch(std::span<const ClassTree>(trees)), c.expected)
            << c.trees << " x " << c.nodes;
    }
    // The average rounds up: five trees of 262144 bytes and 4 more in one of them average
    // 262144.8, counted as 262145, which no longer fits twice.
    std::vector<ClassTree> heavy(5, sized(16384, 0));
    heavy[4] = sized(16384, 1);
    EXPECT_EQ(trees_per_batch(std::span<const ClassTree>(heavy)), 1u);
    heavy[4] = sized(16384, 0);
    EXPECT_EQ(trees_per_batch(std::span<const ClassTree>(heavy)), 2u);
}

}  // namespace
}  // namespace velmoraine

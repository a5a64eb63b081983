#include "prediction/regression_trees.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmoraine {
namespace {

std::vector<Tree> trees_of(std::size_t count, std::size_t nodes) {
    return std::vector<Tree>(count, Tree{std::vector<TreeNode>(nodes)});
}

TEST(RegressionTreesPerBatch, SixteenBytesPerNode) {
    struct Case {
        std::size_t trees;
        std::size_t nodes;
        std::size_t expected;
    };
    const Case cases[] = {
        {1, 40000, 1},    // 640000 bytes: over the budget
        {100, 1000, 32},  // 524288 / 16000
        {10, 100, 10},    // 327 fit, capped at the tree count
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trees_per_batch(trees_of(c.trees, c.nodes)), c.expected)
            << c.trees << " trees of " << c.nodes << " nodes";
    }
}

TEST(RegressionTreesPerBatch, AveragesMixedSizes) {
    // 1000 + 3000 nodes average 32000 bytes: 16 trees would fit, but there are two.
    std::vector<Tree> trees = trees_of(1, 1000);
    trees.push_back(Tree{std::vector<TreeNode>(3000)});
    EXPECT_EQ(trees_per_batch(trees), 2u);
    // 40 such pairs: 524288 / 32000 = 16.
    std::vector<Tree> many;
    for (int i = 0; i < 40; ++i) {
        many.insert(many.end(), trees.begin(), trees.end());
    }
    EXPECT_EQ(trees_per_batch(many), 16u);
}

}  // namespace
}  // namespace velmoraine

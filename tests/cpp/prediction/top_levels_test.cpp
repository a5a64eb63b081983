#include "prediction/top_levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../support/trees.h"
#include "prediction/traversal.h"

namespace velmoraine {
namespace {

// The node a literal walk from the root reaches after top_depth steps, or earlier at a leaf.
std::uint32_t node_at_top_depth(const Tree& tree, const float* row) {
    std::uint32_t index = 0;
    for (int level = 0; level < top_depth && !tree.nodes[index].is_leaf(); ++level) {
        index = next_node(tree.nodes[index], row[tree.nodes[index].feature()]);
    }
    return index;
}

// A chain whose right children go on and whose left children are leaves.
std::vector<TreeNode> right_chain(std::size_t depth) {
    std::vector<TreeNode> nodes{fixtures::leaf(0.0f)};
    for (std::size_t d = 0; d < depth; ++d) {
        const auto left = static_cast<std::uint32_t>(nodes.size());
        nodes[d == 0 ? 0 : left - 1] =
            fixtures::split(static_cast<std::uint32_t>(d % 3), 0.25f * static_cast<float>(d % 5),
                            left, 0.0f, d % 2 == 1);
        nodes.push_back(fixtures::leaf(0.0f));
        nodes.push_back(fixtures::leaf(0.0f));
    }
    return nodes;
}

// A stump's two leaves fill the left and the right half of the starts.
TEST(TopTableTest, LeavesAboveTheLastLevelFillTheirStarts) {
    const Tree tree = fixtures::stump(1, 0.5f, 0.0f, 1.0f, 2.0f);
    const std::uint64_t* packed = tree.nodes.packed_words();
    const TopTable top = top_table(tree.nodes);
    for (std::size_t j = 0; j < top_starts; ++j) {
        EXPECT_EQ(top.start[j], j < top_starts / 2 ? 1u : 2u) << j;
        EXPECT_EQ(top.start_word[j], packed[top.start[j]] >> 32) << j;
        EXPECT_EQ(top.start_threshold[j], static_cast<std::uint32_t>(packed[top.start[j]])) << j;
    }
    EXPECT_EQ(top.feature[0], 1u);
    EXPECT_EQ(top.threshold[0], 0.5f);
}

// Every row's start is the node the walk reaches at the table's depth, for trees with leaves
// at every level, equality splits, and values on thresholds, NaN and infinities.
TEST(TopTableTest, StartIsTheNodeTheWalkReaches) {
    constexpr std::size_t cols = 4;
    std::mt19937 gen(404);
    std::vector<Tree> trees = fixtures::random_trees(gen, 20, cols);
    trees.push_back(Tree{{fixtures::leaf(1.0f)}});
    trees.push_back(Tree{right_chain(9)});
    trees.push_back(fixtures::random_tree(gen, cols, 500));
    std::vector<float> values = fixtures::random_values(gen, 600, cols);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};
    for (std::size_t i = 0; i < values.size(); i += 7) {
        values[i] = specials[(i / 7) % 3];
    }
    for (std::size_t t = 0; t < trees.size(); ++t) {
        const TopTable top = top_table(trees[t].nodes);
        for (std::size_t r = 0; r < values.size() / cols; ++r) {
            const float* row = &values[r * cols];
            ASSERT_EQ(top.start[top_position(top, ContiguousRow{row})],
                      node_at_top_depth(trees[t], row))
                << "tree " << t << ", row " << r;
        }
    }
}

// A tree is marked for equality splits when any split has one, at any depth: the walk of
// a tree without them skips the second comparison.
TEST(TopTableTest, MarksTreesWithAnEqualitySplitAtAnyDepth) {
    // A chain of ordered splits; with `last_equality`, its last split, below the table's
    // levels, tests equality.
    const auto chain = [](bool last_equality) {
        std::vector<TreeNode> nodes = right_chain(8);
        for (TreeNode& node : nodes) {
            if (!node.is_leaf()) {
                node.feature_word &= ~TreeNode::equality_bit;
            }
        }
        if (last_equality) {
            nodes[nodes.size() - 3].feature_word |= TreeNode::equality_bit;
        }
        return Tree{std::move(nodes)};
    };
    struct Case {
        const char* name;
        Tree tree;
        bool expected;
    };
    const Case cases[] = {
        {"single leaf", Tree{{fixtures::leaf(1.0f)}}, false},
        {"ordered stump", fixtures::stump(1, 0.5f, 0.0f, 1.0f, 2.0f), false},
        {"equality stump", fixtures::stump(1, 0.5f, 0.0f, 1.0f, 2.0f, true), true},
        {"ordered chain", chain(false), false},
        {"equality below the table", chain(true), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(top_table(c.tree.nodes).equality_splits, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace velmoraine

#include "tree/tree.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

namespace velmoraine {
namespace {

TreeNode leaf(float value) {
    return TreeNode{0, value, 0, TreeNode::leaf_word};
}

TreeNode split(std::uint32_t feature, std::uint32_t threshold, std::uint32_t left, bool equality) {
    return TreeNode{threshold, 0.5f, left, feature | (equality ? TreeNode::equality_bit : 0u)};
}

// Root: ordered on feature 1 at code 2. Its left child: equality on feature 0 at code 1.
TrainingTree sample_tree() {
    return TrainingTree{
        {split(1, 2, 1, false), split(0, 1, 3, true), leaf(30.0f), leaf(10.0f), leaf(20.0f)}};
}

// Feature 0 cutoffs 0.5, 1.5, 2.5, 3.5; feature 1 cutoffs -1, 10, 20, 30.
const std::vector<float> cutoff_values = {0.5f, 1.5f, 2.5f, 3.5f, -1.0f, 10.0f, 20.0f, 30.0f};
const std::vector<std::uint64_t> cutoff_offsets = {0, 4, 8};

TEST(ToFittedTest, OrderedTakesCutoffTEqualityCutoffTPlusOne) {
    const Tree fitted = to_fitted(sample_tree(), cutoff_values, cutoff_offsets);
    ASSERT_EQ(fitted.nodes.size(), 5u);
    EXPECT_EQ(fitted.nodes[0].native_threshold(), 20.0f);  // c(1, 2)
    EXPECT_EQ(fitted.nodes[1].native_threshold(), 2.5f);   // c(0, 1 + 1)
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(fitted.nodes[i].left, sample_tree().nodes[i].left);
        EXPECT_EQ(fitted.nodes[i].feature_word, sample_tree().nodes[i].feature_word);
        EXPECT_EQ(fitted.nodes[i].value, 0.5f);
    }
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(fitted.nodes[i].threshold, 0u);
        EXPECT_EQ(fitted.nodes[i].left, 0u);
        EXPECT_EQ(fitted.nodes[i].feature_word, TreeNode::leaf_word);
        EXPECT_EQ(fitted.nodes[i].value, sample_tree().nodes[i].value);
    }
}

TEST(TreeValueTest, BoundaryValuesFollowTheSplitRules) {
    const Tree fitted = to_fitted(sample_tree(), cutoff_values, cutoff_offsets);
    struct Case {
        float f0;
        float f1;
        float expected;
    };
    const std::vector<Case> cases = {
        {2.5f, 20.0f, 10.0f},                         // ordered: equal to threshold goes left
        {2.5f, std::nextafter(20.0f, 30.0f), 30.0f},  // just above goes right
        {std::nextafter(2.5f, 0.0f), 5.0f, 20.0f},    // equality: any other value goes right
        {std::nextafter(2.5f, 3.0f), 5.0f, 20.0f},
    };
    for (const Case& c : cases) {
        const float row[2] = {c.f0, c.f1};
        EXPECT_EQ(tree_value(fitted, row_major_view(row, 1, 2), 0), c.expected)
            << c.f0 << " " << c.f1;
    }
}

TEST(TrainingTreeValueTest, CodesFollowTheSplitRules) {
    struct Case {
        std::uint32_t c0;
        std::uint32_t c1;
        float expected;
    };
    const std::vector<Case> cases = {
        {1, 1, 10.0f},  // code 1 below 2 goes left; code 1 equals 1 goes left
        {1, 2, 30.0f},  // code 2 is not below 2
        {0, 0, 20.0f},
        {2, 0, 20.0f},
    };
    for (const Case& c : cases) {
        const std::uint32_t row[2] = {c.c0, c.c1};
        EXPECT_EQ(training_tree_value(sample_tree(), row_major_view(row, 1, 2), 0), c.expected)
            << c.c0 << " " << c.c1;
    }
}

}  // namespace
}  // namespace velmoraine

#include "classification/class_tree.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "../class_fixture.h"

namespace velmoraine {
namespace {

TreeNode split_node(std::uint32_t feature, std::uint32_t code, std::uint32_t left, bool equality) {
    return TreeNode{.threshold = code,
                    .value = 0.0f,
                    .left = left,
                    .feature_word = feature | (equality ? TreeNode::equality_bit : 0u)};
}

TreeNode leaf_node(std::uint32_t block) {
    TreeNode node;
    node.set_leaf_block(block);
    return node;
}

// Root: ordered split on feature 1 at code 2; its left child: equality split on feature 0 at
// code 3. Leaves carry blocks 0, 1, 2 in depth-first order.
TrainingClassTree two_level_tree() {
    return TrainingClassTree{{split_node(1, 2, 1, false), split_node(0, 3, 3, true), leaf_node(2),
                              leaf_node(0), leaf_node(1)},
                             {1.0f, 0.0f, 0.25f, 0.75f, 0.5f, 0.5f},
                             2};
}

TEST(ClassTreeTest, FittedFormTakesNativeThresholdsAndKeepsTheRest) {
    // Cutoffs of feature f: c(f, k) = 10 * f + k.
    const std::vector<float> cutoffs = {0, 1, 2, 3, 4, 5, 10, 11, 12, 13};
    const std::vector<std::uint64_t> offsets = {0, 6, 10};
    const TrainingClassTree training = two_level_tree();
    const ClassTree fitted = to_fitted(training, cutoffs, offsets);
    EXPECT_EQ(fitted.nodes[0].native_threshold(), 12.0f);  // ordered: c(1, 2)
    EXPECT_EQ(fitted.nodes[1].native_threshold(), 4.0f);   // equality: c(0, 3 + 1)
    for (std::size_t n = 0; n < fitted.nodes.size(); ++n) {
        const TreeNode& node = fitted.nodes[n];
        EXPECT_EQ(node.feature_word, training.nodes[n].feature_word);
        EXPECT_EQ(node.left, training.nodes[n].left);
        EXPECT_EQ(node.leaf_block(), training.nodes[n].leaf_block());
        if (node.is_leaf()) {
            EXPECT_EQ(node.threshold, 0u);
            EXPECT_EQ(node.left, 0u);
        } else {
            EXPECT_EQ(node.leaf_block(), 0u);
        }
    }
    EXPECT_EQ(fitted.leaf_values, training.leaf_values);
    EXPECT_EQ(fitted.n_classes, 2u);
    EXPECT_EQ(fitted.structure(), (TreeStructure{5, 3, 2}));
    EXPECT_EQ((ClassTree{{leaf_node(0)}, {1.0f, 0.0f}, 2}).structure(), (TreeStructure{1, 1, 0}));
}

TEST(ClassTreeTest, TraversalFollowsTheSplitRules) {
    const std::vector<float> cutoffs = {0, 1, 2, 3, 4, 5, 10, 11, 12, 13};
    const std::vector<std::uint64_t> offsets = {0, 6, 10};
    const TrainingClassTree training = two_level_tree();
    const ClassTree fitted = to_fitted(training, cutoffs, offsets);
    struct Case {
        float f0;
        float f1;
        std::uint32_t leaf;
        std::vector<float> distribution;
    };
    const std::vector<Case> cases = {
        {4.0f, 12.0f, 3, {1.0f, 0.0f}},    // equal to the ordered threshold: left; equal: left
        {4.5f, 11.0f, 4, {0.25f, 0.75f}},  // not equal to the equality threshold: right
        {4.0f, 12.5f, 2, {0.5f, 0.5f}},    // above the ordered threshold: right
    };
    for (const Case& c : cases) {
        const std::vector<float> row = {c.f0, c.f1};
        const std::uint32_t leaf = class_leaf(fitted, row_major_view(row.data(), 1, 2), 0);
        EXPECT_EQ(leaf, c.leaf);
        const std::span<const float> d = fitted.distribution(leaf);
        EXPECT_EQ(std::vector<float>(d.begin(), d.end()), c.distribution);
    }
    // Codes: ordered goes left below the threshold code, equality on the code itself.
    const std::vector<std::uint32_t> codes = {3, 1, 3, 2, 2, 1};
    const MatrixView<std::uint32_t> view = row_major_view(codes.data(), 3, 2);
    EXPECT_EQ(training_class_leaf(training, view, 0), 3u);
    EXPECT_EQ(training_class_leaf(training, view, 1), 2u);
    EXPECT_EQ(training_class_leaf(training, view, 2), 4u);
}

}  // namespace
}  // namespace velmoraine

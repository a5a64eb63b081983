#include "tree/fitted_nodes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../support/trees.h"

namespace velmoraine {
namespace {

// The words of a stump on feature 5 (3 feature bits) and of its leaves, which point to
// themselves with an infinite threshold; the value fields hold every node's value.
TEST(FittedNodesTest, NodesPackThresholdFeatureEqualityAndLeftChild) {
    const Tree ordered = fixtures::stump(5, 0.5f, 0.25f, 1.0f, 2.0f);
    const Tree equality = fixtures::stump(5, -2.0f, 0.0f, 1.0f, 2.0f, true);
    const std::uint64_t infinity =
        std::bit_cast<std::uint32_t>(std::numeric_limits<float>::infinity());
    ASSERT_TRUE(ordered.nodes.packed());
    EXPECT_EQ(ordered.nodes.feature_bits(), 3u);
    const std::uint64_t* words = ordered.nodes.packed_words();
    EXPECT_EQ(words[0], ((std::uint64_t{(1u << 4) | 5u}) << 32) | 0x3F000000u);
    EXPECT_EQ(words[1], (std::uint64_t{1u << 4} << 32) | infinity);
    EXPECT_EQ(words[2], (std::uint64_t{2u << 4} << 32) | infinity);
    EXPECT_EQ(equality.nodes.packed_words()[0],
              ((std::uint64_t{(1u << 4) | (1u << 3) | 5u}) << 32) | 0xC0000000u);
    const std::uint32_t* fields = ordered.nodes.value_fields();
    EXPECT_EQ(std::vector<std::uint32_t>(fields, fields + 3),
              (std::vector<std::uint32_t>{std::bit_cast<std::uint32_t>(0.25f),
                                          std::bit_cast<std::uint32_t>(1.0f),
                                          std::bit_cast<std::uint32_t>(2.0f)}));
}

// The feature bits cover the highest feature index of any split (a leaf's all-ones word
// counts for nothing), and trees are packed only while their node indices fit the rest.
TEST(FittedNodesTest, FeatureBitsAndLimits) {
    struct Case {
        std::uint32_t feature;
        std::uint32_t bits;
    };
    for (const Case c :
         {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{7, 3}, Case{8, 4}, Case{0x7FFFFFFFu, 31}}) {
        EXPECT_EQ(
            feature_bits_of(fixtures::stump(c.feature, 0.0f, 0.0f, 1.0f, 2.0f).nodes.records()),
            c.bits)
            << c.feature;
    }
    EXPECT_EQ(feature_bits_of({fixtures::leaf(1.0f)}), 0u);
    EXPECT_TRUE(packable(std::size_t{1} << 31, 0));
    EXPECT_FALSE(packable((std::size_t{1} << 31) + 1, 0));
    EXPECT_TRUE(packable(std::size_t{1} << 26, 5));
    EXPECT_FALSE(packable((std::size_t{1} << 26) + 1, 5));
    EXPECT_FALSE(packable(3, 31));
}

// Every list reads back as the records it was made from: lists the words hold are packed,
// the others (a feature too wide for the word, a fitted tree's layout broken as a damaged
// file may break it) are kept as they are.
TEST(FittedNodesTest, ReadsBackTheRecordsItWasMadeFrom) {
    using fixtures::leaf;
    using fixtures::split;
    std::mt19937 gen(5);
    TreeNode leaf_with_threshold = leaf(1.0f);
    leaf_with_threshold.threshold = 3;
    TreeNode leaf_with_child = leaf(1.0f);
    leaf_with_child.left = 1;
    struct Case {
        const char* name;
        std::vector<TreeNode> nodes;
        bool packed;
    };
    const Case cases[] = {
        {"single leaf", {leaf(2.5f)}, true},
        {"stump", fixtures::stump(1, 0.5f, 1.0f, 2.0f, 3.0f, true).nodes.records(), true},
        {"random tree", fixtures::random_tree(gen, 9, 300).nodes.records(), true},
        {"no nodes", {}, false},
        {"wide feature", {split(0x7FFFFFFFu, 0.5f, 1, 0.0f), leaf(1.0f), leaf(2.0f)}, false},
        {"leaf with a threshold",
         {split(0, 0.5f, 1, 0.0f), leaf_with_threshold, leaf(2.0f)},
         false},
        {"leaf with a child", {split(0, 0.5f, 1, 0.0f), leaf_with_child, leaf(2.0f)}, false},
        {"child before its parent", {split(0, 0.5f, 0, 0.0f), leaf(1.0f), leaf(2.0f)}, false},
        {"child past the end", {split(0, 0.5f, 2, 0.0f), leaf(1.0f), leaf(2.0f)}, false},
    };
    for (const Case& c : cases) {
        const FittedNodes nodes(c.nodes);
        EXPECT_EQ(nodes.packed(), c.packed) << c.name;
        EXPECT_EQ(nodes.size(), c.nodes.size()) << c.name;
        EXPECT_EQ(nodes.records(), c.nodes) << c.name;
        EXPECT_EQ(std::vector<TreeNode>(nodes.begin(), nodes.end()), c.nodes) << c.name;
        for (std::size_t i = 0; i < c.nodes.size(); ++i) {
            EXPECT_EQ(nodes.value_bits(i), std::bit_cast<std::uint32_t>(c.nodes[i].value))
                << c.name << ", node " << i;
        }
    }
}

}  // namespace
}  // namespace velmoraine

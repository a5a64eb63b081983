#include "prediction/packed_trees.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "../support/trees.h"
#include "prediction/layout_cache.h"

namespace velmoraine {
namespace {

// The words of a stump on feature 5 (3 feature bits) and of its leaves, which point to
// themselves with an infinite threshold.
TEST(PackedTreesTest, NodesPackThresholdFeatureEqualityAndLeftChild) {
    const Tree ordered = fixtures::stump(5, 0.5f, 0.0f, 1.0f, 2.0f);
    const Tree equality = fixtures::stump(5, -2.0f, 0.0f, 1.0f, 2.0f, true);
    const std::uint64_t infinity =
        std::bit_cast<std::uint32_t>(std::numeric_limits<float>::infinity());
    std::uint64_t words[3];
    pack_nodes(ordered.nodes, 3, words);
    EXPECT_EQ(words[0], ((std::uint64_t{(1u << 4) | 5u}) << 32) | 0x3F000000u);
    EXPECT_EQ(words[1], (std::uint64_t{1u << 4} << 32) | infinity);
    EXPECT_EQ(words[2], (std::uint64_t{2u << 4} << 32) | infinity);
    pack_nodes(equality.nodes, 3, words);
    EXPECT_EQ(words[0], ((std::uint64_t{(1u << 4) | (1u << 3) | 5u}) << 32) | 0xC0000000u);
}

// The feature bits cover the highest feature index of any split (a leaf's all-ones word
// counts for nothing), and trees are packed only while their node indices fit the rest.
TEST(PackedTreesTest, FeatureBitsAndLimits) {
    struct Case {
        std::uint32_t feature;
        std::uint32_t bits;
    };
    for (const Case c :
         {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{7, 3}, Case{8, 4}, Case{0x7FFFFFFFu, 31}}) {
        EXPECT_EQ(feature_bits_of(fixtures::stump(c.feature, 0.0f, 0.0f, 1.0f, 2.0f).nodes), c.bits)
            << c.feature;
    }
    EXPECT_EQ(feature_bits_of(Tree{{fixtures::leaf(1.0f)}}.nodes), 0u);
    EXPECT_TRUE(packable(std::size_t{1} << 31, 0));
    EXPECT_FALSE(packable((std::size_t{1} << 31) + 1, 0));
    EXPECT_TRUE(packable(std::size_t{1} << 26, 5));
    EXPECT_FALSE(packable((std::size_t{1} << 26) + 1, 5));
    EXPECT_FALSE(packable(3, 31));

    const std::vector<Tree> wide{fixtures::stump(0x7FFFFFFFu, 0.0f, 0.0f, 1.0f, 2.0f)};
    const auto arrays = [&](std::size_t t) { return std::span<const TreeNode>(wide[t].nodes); };
    EXPECT_FALSE(pack_trees(wide.size(), arrays).usable);
}

// Trees packed one after another: tree t begins where tree t - 1 ends.
TEST(PackedTreesTest, TreesFollowEachOther) {
    const std::vector<Tree> trees{fixtures::stump(1, 0.0f, 0.0f, 1.0f, 2.0f),
                                  Tree{{fixtures::leaf(3.0f)}},
                                  fixtures::stump(0, 1.0f, 0.0f, 1.0f, 2.0f)};
    const PackedTrees packed = pack_trees(
        trees.size(), [&](std::size_t t) { return std::span<const TreeNode>(trees[t].nodes); });
    ASSERT_TRUE(packed.usable);
    EXPECT_EQ(packed.starts, (std::vector<std::size_t>{0, 3, 4, 7}));
    std::uint64_t last[3];
    pack_nodes(trees[2].nodes, packed.feature_bits, last);
    EXPECT_EQ(std::vector<std::uint64_t>(packed.tree(2), packed.tree(2) + 3),
              std::vector<std::uint64_t>(last, last + 3));
    // Each node's value field at its own position, so that a reached leaf finds its value.
    for (std::size_t t = 0; t < trees.size(); ++t) {
        for (std::size_t i = 0; i < trees[t].nodes.size(); ++i) {
            EXPECT_EQ(packed.fields(t)[i], std::bit_cast<std::uint32_t>(trees[t].nodes[i].value))
                << "tree " << t << ", node " << i;
        }
    }
}

// The layout is built once and kept by moves, while a copy or an assignment builds its own.
TEST(PredictionLayoutTest, BuiltOnceKeptByMovesNotByCopies) {
    int builds = 0;
    const auto build = [&] {
        ++builds;
        PackedTrees packed;
        packed.feature_bits = static_cast<std::uint32_t>(builds);
        return packed;
    };
    PredictionLayout layout;
    EXPECT_EQ(layout.get(build).feature_bits, 1u);
    EXPECT_EQ(layout.get(build).feature_bits, 1u);
    PredictionLayout moved(std::move(layout));
    EXPECT_EQ(moved.get(build).feature_bits, 1u);
    const PredictionLayout copy(moved);
    EXPECT_EQ(copy.get(build).feature_bits, 2u);
    PredictionLayout assigned;
    EXPECT_EQ(assigned.get(build).feature_bits, 3u);
    assigned = moved;
    EXPECT_EQ(assigned.get(build).feature_bits, 4u);
    EXPECT_EQ(moved.get(build).feature_bits, 1u);
}

}  // namespace
}  // namespace velmoraine

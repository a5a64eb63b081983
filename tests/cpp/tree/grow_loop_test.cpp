// The node loop shared by both growth policies: what holds for regression trees holds for
// classification trees.
#include "tree/grow_loop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../class_fixture.h"
#include "../training_fixture.h"
#include "classification/grow_class_tree.h"
#include "tree/grow.h"

namespace velmoraine {
namespace {

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

struct RegressionGrowth {
    testing::TrainingSet set = testing::random_set(300, {6, 40, 3}, 4);
    [[nodiscard]] auto grow(const Config& config) const {
        return grow_tree(9, set.data(), config, nullptr);
    }
    static std::size_t blocks(const TrainingTree&) { return 0; }
    static bool same(const TrainingTree& a, const TrainingTree& b) {
        return same_bits(a.nodes, b.nodes);
    }
};

struct ClassGrowth {
    testing::ClassSet set = testing::random_class_set(300, {6, 40, 3}, 3, 4, 300);
    [[nodiscard]] auto grow(const Config& config) const {
        return grow_class_tree(9, set.data(), config, nullptr);
    }
    static std::size_t blocks(const TrainingClassTree& tree) { return tree.leaf_values.size() / 3; }
    static bool same(const TrainingClassTree& a, const TrainingClassTree& b) {
        return same_bits(a.nodes, b.nodes) && same_bits(a.leaf_values, b.leaf_values);
    }
};

template <class Growth>
class GrowLoopTest : public ::testing::Test {};

using Growths = ::testing::Types<RegressionGrowth, ClassGrowth>;
TYPED_TEST_SUITE(GrowLoopTest, Growths);

// A node at max_depth is a leaf; a depth beyond the unlimited tree's grows that tree bit for
// bit (at its own depth a search that finds nothing still draws from the generator).
TYPED_TEST(GrowLoopTest, MaxDepthMakesLeavesAtThatDepth) {
    const TypeParam growth;
    Config unlimited = testing::plain_config();
    unlimited.replacement = true;
    const auto full = growth.grow(unlimited);
    ASSERT_TRUE(full);
    const std::uint64_t full_depth = node_structure(full->tree.nodes).max_depth;
    ASSERT_GT(full_depth, 3u);
    for (const std::uint64_t depth : {1u, 2u, 3u}) {
        Config config = unlimited;
        config.max_depth = depth;
        const auto grown = growth.grow(config);
        ASSERT_TRUE(grown);
        const TreeStructure shape = node_structure(grown->tree.nodes);
        EXPECT_EQ(shape.max_depth, depth);
        EXPECT_LE(shape.leaf_count, std::uint64_t{1} << depth);
        if (TypeParam::blocks(grown->tree) != 0) {
            EXPECT_EQ(TypeParam::blocks(grown->tree), shape.leaf_count);
        }
        if (depth == 1) {
            EXPECT_EQ(shape.node_count, 3u) << "a stump";
        }
    }
    for (const std::uint64_t depth : {full_depth + 1, ~std::uint64_t{0}}) {
        Config config = unlimited;
        config.max_depth = depth;
        const auto grown = growth.grow(config);
        ASSERT_TRUE(grown);
        EXPECT_TRUE(TypeParam::same(grown->tree, full->tree)) << depth;
        EXPECT_EQ(grown->importances, full->importances) << depth;
    }
}

}  // namespace
}  // namespace velmoraine

#include "classification/grow_class_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include "../class_fixture.h"
#include "class_split/class_split.h"
#include "class_split/class_tables.h"
#include "split/rows.h"
#include "tree/sample_copy.h"

namespace velmoraine {
namespace {

using testing::ClassSet;
using testing::make_class_set;
using testing::plain_config;
using testing::random_class_set;

ClassGrowthResult grow_over(const ClassSet& set, const Config& config,
                            std::vector<std::uint32_t> rows) {
    Rng rng = Rng::from_seed(5);
    Result<ClassGrowthResult> grown = grow_class_rows(rows, rng, set.data(), config, nullptr);
    EXPECT_TRUE(grown);
    return grown ? std::move(*grown) : ClassGrowthResult{};
}

std::vector<std::uint32_t> identity_rows(std::size_t n) {
    std::vector<std::uint32_t> rows(n);
    std::iota(rows.begin(), rows.end(), 0u);
    return rows;
}

std::vector<float> leaf_block(const TrainingClassTree& tree, std::uint32_t node) {
    const std::span<const float> d = training_distribution(tree, node);
    return {d.begin(), d.end()};
}

TEST(GrowClassTreeTest, OneClassGivesOneLeafOfCertainty) {
    const ClassSet set = make_class_set({{0, 1, 2, 3}}, {4}, {2, 2, 2, 2}, 3);
    const ClassGrowthResult grown = grow_over(set, plain_config(), identity_rows(4));
    ASSERT_EQ(grown.tree.nodes.size(), 1u);
    EXPECT_TRUE(grown.tree.nodes[0].is_leaf());
    EXPECT_EQ(grown.tree.nodes[0].leaf_block(), 0u);
    EXPECT_EQ(grown.tree.leaf_values, (std::vector<float>{0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(grown.importances, (std::vector<float>{0.0f}));
}

// Leaves that are not split for lack of rows or by the purity test hold the plain fractions
// of every row of their run, duplicates included.
TEST(GrowClassTreeTest, LeavesCountEveryRowOfTheirRun) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> rows;
        std::uint64_t min_node_size;
        std::uint64_t max_node_samples;
        float power;
    };
    // Row labels: 0, 0, 1, 1; codes separate them at 2.
    const std::vector<Case> cases = {
        {"purity of the first window rows only", {0, 1, 2}, 2, 2, 0.0f},
        {"below min_node_size, with a duplicate", {0, 2, 2, 1}, 5, 320, 0.0f},
        {"class weights do not touch the leaf", {0, 0, 0, 2}, 5, 320, 1.0f},
    };
    const ClassSet set = make_class_set({{0, 1, 2, 3}}, {4}, {0, 0, 1, 1}, 2);
    for (const Case& c : cases) {
        Config config = plain_config();
        config.min_node_size = c.min_node_size;
        config.max_node_samples = c.max_node_samples;
        config.class_weight_power = c.power;
        const ClassGrowthResult grown = grow_over(set, config, c.rows);
        ASSERT_EQ(grown.tree.nodes.size(), 1u) << c.name;
        std::vector<float> expected(2, 0.0f);
        for (const std::uint32_t row : c.rows) {
            expected[set.labels[row]] += 1.0f;
        }
        for (float& value : expected) {
            value /= static_cast<float>(c.rows.size());
        }
        EXPECT_EQ(leaf_block(grown.tree, 0), expected) << c.name;
    }
}

TEST(GrowClassTreeTest, MinNodeSizeEqualToTheSampleMayStillSplit) {
    const ClassSet set = make_class_set({{0, 0, 1, 1}}, {2}, {0, 0, 1, 1}, 2);
    Config config = plain_config();
    config.min_node_size = 4;
    EXPECT_EQ(grow_over(set, config, identity_rows(4)).tree.nodes.size(), 3u);
    config.min_node_size = 5;
    EXPECT_EQ(grow_over(set, config, identity_rows(4)).tree.nodes.size(), 1u);
}

// Codes 0..3 carry classes 0, 1, 1, 2: the root splits, its left child splits again, and
// the left subtree and its leaf blocks are numbered before the right child's.
TEST(GrowClassTreeTest, NodesAndLeafBlocksAreNumberedDepthFirstLeftFirst) {
    const ClassSet set =
        make_class_set({{0, 0, 1, 1, 2, 2, 3, 3}}, {4}, {0, 0, 1, 1, 1, 1, 2, 2}, 3);
    const ClassGrowthResult grown = grow_over(set, plain_config(), identity_rows(8));
    const std::vector<TreeNode>& nodes = grown.tree.nodes;
    ASSERT_EQ(nodes.size(), 5u);
    ASSERT_FALSE(nodes[0].is_leaf());
    EXPECT_EQ(nodes[0].left, 1u);
    EXPECT_EQ(nodes[0].leaf_block(), 0u);  // split nodes keep value 0
    // Whichever side holds the second split, its children are nodes 3 and 4, and blocks go
    // left before right in the order the leaves are reached.
    const std::uint32_t inner = nodes[1].is_leaf() ? 2 : 1;
    EXPECT_FALSE(nodes[inner].is_leaf());
    EXPECT_EQ(nodes[inner].left, 3u);
    std::vector<std::uint32_t> leaves_in_order;
    if (inner == 1) {
        leaves_in_order = {3, 4, 2};
    } else {
        leaves_in_order = {1, 3, 4};
    }
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(nodes[leaves_in_order[i]].is_leaf());
        EXPECT_EQ(nodes[leaves_in_order[i]].leaf_block(), i);
    }
    EXPECT_EQ(grown.tree.leaf_values.size(), 9u);
    // Every leaf is pure here.
    for (const std::uint32_t leaf : leaves_in_order) {
        const std::vector<float> block = leaf_block(grown.tree, leaf);
        EXPECT_EQ(std::count(block.begin(), block.end(), 1.0f), 1);
    }
    // Importance: each split's gain times its node's rows.
    EXPECT_GT(grown.importances[0], 0.0f);
}

TEST(GrowClassTreeTest, LeafDistributionsAreTheFractionsOfTheirRows) {
    const ClassSet set = random_class_set(300, {6, 20, 3}, 3, 8, 300);
    Config config = plain_config();
    config.min_node_size = 20;
    config.max_node_samples = 40;
    config.class_weight_power = 0.75f;
    std::vector<std::uint32_t> rows = identity_rows(300);
    Rng rng = Rng::from_seed(2);
    const ClassGrowthResult grown = *grow_class_rows(rows, rng, set.data(), config, nullptr);
    std::vector<std::vector<float>> counts(grown.tree.nodes.size(), std::vector<float>(3, 0.0f));
    std::vector<float> totals(grown.tree.nodes.size(), 0.0f);
    for (std::uint32_t r = 0; r < 300; ++r) {
        const std::uint32_t leaf = training_class_leaf(grown.tree, set.data().codes, r);
        counts[leaf][set.labels[r]] += 1.0f;
        totals[leaf] += 1.0f;
    }
    for (std::uint32_t n = 0; n < grown.tree.nodes.size(); ++n) {
        if (!grown.tree.nodes[n].is_leaf()) {
            continue;
        }
        const std::vector<float> block = leaf_block(grown.tree, n);
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(block[c], counts[n][c] / totals[n]) << "node " << n;
        }
    }
}

// Growing from the definitions: every node searched with a scratch of its own, so that no
// ranked keys are handed down, and split with partition. Nodes and leaf blocks as the grower
// numbers them.
TrainingClassTree reference_tree(const ClassSet& set, const Config& config,
                                 std::vector<std::uint32_t> rows, std::uint64_t seed) {
    const ClassData data = set.data();
    std::vector<std::uint64_t> counts(set.n_classes, 0);
    for (const std::uint32_t row : rows) {
        ++counts[set.labels[row]];
    }
    ClassTables tables;
    build_class_tables(counts, rows.size(), config.class_weight_power, config.max_node_samples,
                       tables);
    Rng rng = Rng::from_seed(seed);
    TrainingClassTree tree;
    tree.n_classes = set.n_classes;
    tree.nodes.emplace_back();
    struct Item {
        std::uint32_t node;
        std::size_t start;
        std::size_t count;
    };
    std::vector<Item> stack{{0, 0, rows.size()}};
    const auto make_leaf = [&](const Item& item) {
        const std::size_t offset = tree.leaf_values.size();
        tree.nodes[item.node].set_leaf_block(static_cast<std::uint32_t>(offset / set.n_classes));
        tree.leaf_values.resize(offset + set.n_classes, 0.0f);
        for (std::size_t i = item.start; i < item.start + item.count; ++i) {
            tree.leaf_values[offset + set.labels[rows[i]]] += 1.0f;
        }
        for (std::size_t c = 0; c < set.n_classes; ++c) {
            tree.leaf_values[offset + c] /= static_cast<float>(item.count);
        }
    };
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const std::size_t window =
            static_cast<std::size_t>(std::min<std::uint64_t>(item.count, config.max_node_samples));
        bool pure = true;
        for (std::size_t i = item.start + 1; i < item.start + window; ++i) {
            pure = pure && set.labels[rows[i]] == set.labels[rows[item.start]];
        }
        if (item.count < config.min_node_size || pure) {
            make_leaf(item);
            continue;
        }
        ClassSplitScratch scratch;
        scratch.tables = tables;
        const std::optional<Split> split =
            find_class_split(data, config, nullptr, rows, item.start, item.count, rng, scratch);
        if (!split) {
            make_leaf(item);
            continue;
        }
        const std::size_t left_count = partition(data.codes, rows, item.start, item.count,
                                                 split->feature, split->code, split->kind);
        const auto left = static_cast<std::uint32_t>(tree.nodes.size());
        tree.nodes.emplace_back();
        tree.nodes.emplace_back();
        TreeNode& node = tree.nodes[item.node];
        node.threshold = split->code;
        node.left = left;
        node.feature_word =
            split->feature | (split->kind == SplitKind::equality ? TreeNode::equality_bit : 0u);
        stack.push_back({left + 1, item.start + left_count, item.count - left_count});
        stack.push_back({left, item.start, left_count});
    }
    return tree;
}

// Nodes whose window is all their rows hand their ranked keys down to their children; the
// tree must be the one grown with every node searched and partitioned on its own.
TEST(GrowClassTreeTest, HandedDownKeysGrowTheTreeOfSearchingEveryNodeAlone) {
    struct Case {
        const char* name;
        std::size_t rows;
        std::vector<std::uint64_t> cutoffs;
        std::size_t n_classes;
        std::uint64_t max_node_samples;
        std::uint64_t min_node_size;
        float max_features;
        std::vector<std::uint32_t> sample;  // the row list; empty for every row once
    };
    const std::vector<Case> cases = {
        {"distinct codes", 600, {5000, 4000, 6000, 3000}, 3, 320, 2, 0.6f, {}},
        {"ties and histograms", 500, {40, 300, 7, 2000, 90}, 4, 200, 3, 1.0f, {}},
        {"small windows", 400, {3000, 3000, 3000}, 2, 16, 2, 0.7f, {}},
        {"whole-node windows", 700, {900, 5000, 12, 700}, 5, 1u << 20, 2, 0.5f, {}},
        {"repeated rows", 300, {800, 2500, 60}, 3, 320, 2, 1.0f, {0,   5,   5,   7,   9,   9,
                                                                  9,   11,  12,  20,  21,  21,
                                                                  30,  31,  44,  44,  45,  46,
                                                                  50,  51,  52,  60,  61,  62,
                                                                  63,  70,  71,  72,  80,  81,
                                                                  90,  91,  92,  93,  99,  100,
                                                                  101, 102, 150, 151, 152, 200}},
    };
    for (const Case& c : cases) {
        const ClassSet set = random_class_set(c.rows, c.cutoffs, c.n_classes, 11, 250);
        Config config = plain_config();
        config.class_weight_power = 0.75f;
        config.max_node_samples = c.max_node_samples;
        config.min_node_size = c.min_node_size;
        config.max_features = MaxFeatures{MaxFeatures::Fraction{c.max_features}};
        const std::vector<std::uint32_t> rows = c.sample.empty() ? identity_rows(c.rows) : c.sample;
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            std::vector<std::uint32_t> grown_rows = rows;
            Rng rng = Rng::from_seed(seed);
            const Result<ClassGrowthResult> grown =
                grow_class_rows(grown_rows, rng, set.data(), config, nullptr);
            ASSERT_TRUE(grown) << c.name;
            const TrainingClassTree expected = reference_tree(set, config, rows, seed);
            EXPECT_GT(expected.nodes.size(), 3u) << c.name;
            EXPECT_EQ(grown->tree.nodes, expected.nodes) << c.name << ", seed " << seed;
            EXPECT_EQ(grown->tree.leaf_values, expected.leaf_values) << c.name << ", seed " << seed;
        }
    }
}

// A sample of at most half the rows is grown over a copy of its rows and labels: the tree is
// the one grown over the sampled rows of the full data.
TEST(GrowClassTreeTest, SampleCopyGrowsTheSameTree) {
    const ClassSet set = random_class_set(400, {4, 30, 7, 300}, 3, 8, 20);
    ASSERT_TRUE(sample_copy_pays(400, 150, 4));
    for (const bool random_splitter : {false, true}) {
        for (const bool replacement : {false, true}) {
            Config config = plain_config();
            config.random_splitter = random_splitter;
            config.sample_rows = 150;
            config.replacement = replacement;
            const Result<ClassGrowthResult> copied =
                grow_class_tree(21, set.data(), config, nullptr);
            Rng rng = Rng::from_seed(21);
            RowSample sample = sampled_rows_with_mask(400, config, rng, false);
            const Result<ClassGrowthResult> direct =
                grow_class_rows(sample.rows, rng, set.data(), config, nullptr);
            ASSERT_TRUE(copied && direct);
            EXPECT_GT(direct->tree.nodes.size(), 1u);
            EXPECT_EQ(copied->tree.nodes, direct->tree.nodes)
                << random_splitter << " " << replacement;
            EXPECT_EQ(copied->tree.leaf_values, direct->tree.leaf_values);
            EXPECT_EQ(copied->importances, direct->importances);
        }
    }
}

}  // namespace
}  // namespace velmoraine

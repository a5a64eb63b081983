#include "tree/grow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "../training_fixture.h"
#include "forest/sampling.h"
#include "split/regression_score.h"
#include "tree/sample_copy.h"

namespace velmoraine {
namespace {

using testing::make_set;
using testing::plain_config;
using testing::random_set;
using testing::TrainingSet;

Result<GrowthResult> grow_in_order(const TrainingSet& set, const Config& config,
                                   std::vector<std::uint32_t> rows) {
    Rng rng = Rng::from_seed(5);
    return grow_rows(rows, rng, set.data(), config, nullptr);
}

std::vector<std::uint32_t> identity_rows(std::size_t n) {
    std::vector<std::uint32_t> rows(n);
    std::iota(rows.begin(), rows.end(), 0u);
    return rows;
}

// Index of the leaf a training row reaches.
std::size_t leaf_of(const TrainingTree& tree, const TrainingSet& set, std::size_t row) {
    std::size_t index = 0;
    while (!tree.nodes[index].is_leaf()) {
        const TreeNode& node = tree.nodes[index];
        const std::uint32_t code = set.codes[row * set.n_features + node.feature()];
        const bool left = node.is_equality() ? code == node.threshold : code < node.threshold;
        index = node.left + (left ? 0 : 1);
    }
    return index;
}

TEST(GrowTreeTest, EqualTargetsGiveOneLeaf) {
    const TrainingSet set = make_set({{0, 1, 2, 0, 1}}, {3}, {2.5f, 2.5f, 2.5f, 2.5f, 2.5f});
    const Result<GrowthResult> grown = grow_tree(3, set.data(), plain_config(), nullptr);
    ASSERT_TRUE(grown);
    ASSERT_EQ(grown->tree.nodes.size(), 1u);
    EXPECT_EQ(grown->tree.nodes[0].value, 2.5f);
    EXPECT_TRUE(grown->tree.nodes[0].is_leaf());
    EXPECT_EQ(grown->importances, std::vector<float>{0.0f});
}

TEST(GrowTreeTest, MinNodeSizeEqualToTheSampleMayStillSplit) {
    const TrainingSet set = make_set({{0, 0, 1, 1}}, {2}, {0, 0, 8, 8});
    for (const auto& [min_node_size, nodes] : {std::pair{4u, 3u}, std::pair{5u, 1u}}) {
        Config config = plain_config();
        config.min_node_size = min_node_size;
        const Result<GrowthResult> grown = grow_tree(3, set.data(), config, nullptr);
        ASSERT_TRUE(grown);
        EXPECT_EQ(grown->tree.nodes.size(), nodes) << min_node_size;
        EXPECT_EQ(grown->tree.nodes[0].value, 4.0f);
    }
}

// Only the first max_node_samples targets of the run are compared with the first.
TEST(GrowTreeTest, ToleranceRuleLooksAtTheFirstWindowRows) {
    const TrainingSet set = make_set({{0, 1, 2}}, {3}, {1.0f, 1.0000001f, 5.0f});
    Config config = plain_config();
    config.max_node_samples = 2;
    const Result<GrowthResult> leaf = grow_in_order(set, config, identity_rows(3));
    ASSERT_TRUE(leaf);
    ASSERT_EQ(leaf->tree.nodes.size(), 1u);
    EXPECT_EQ(leaf->tree.nodes[0].value,
              static_cast<float>((1.0 + double{1.0000001f} + 5.0) / 3.0));
    EXPECT_NEAR(leaf->tree.nodes[0].value, 2.3333, 1e-4);

    config.max_node_samples = 3;
    const Result<GrowthResult> split = grow_in_order(set, config, identity_rows(3));
    ASSERT_TRUE(split);
    EXPECT_GT(split->tree.nodes.size(), 1u);
}

// The tolerance is 10^-5 of the first target's size, capped at 10^-5 of the spread of the
// tree's targets: a large common offset does not widen it, nor does one huge target.
TEST(GrowTreeTest, ToleranceIsTheSmallerOfSizeAndSpread) {
    const struct {
        std::vector<float> targets;  // the first two are compared (max_node_samples 2)
        bool leaf;
    } cases[] = {
        {{1.0f, 1.0000001f, 5.0f}, true},
        {{1.0e7f, 1.0e7f + 1.0f, 1.0e7f + 2.0f}, false},
        {{0.1f, 100.0f, 1.0e13f}, false},
        {{5.0f, 5.00002f, 5.001f}, false},
    };
    for (const auto& c : cases) {
        const TrainingSet set = make_set({{0, 1, 2}}, {3}, c.targets);
        Config config = plain_config();
        config.max_node_samples = 2;
        const Result<GrowthResult> grown = grow_in_order(set, config, identity_rows(3));
        ASSERT_TRUE(grown);
        EXPECT_EQ(grown->tree.nodes.size() == 1, c.leaf) << c.targets[0] << " " << c.targets[1];
    }
}

// A stump: the leaves are the means of their sides, the root the mean of all, and the split
// feature's importance is the gain times the row count.
TEST(GrowTreeTest, StumpValuesAndImportanceFromTargetSums) {
    const std::vector<float> targets = {1, 3, 2, 10, 12, 14, 2};
    const std::vector<std::uint32_t> code = {0, 0, 0, 1, 1, 1, 0};
    const TrainingSet set = make_set({std::vector<std::uint32_t>(7, 0), code}, {1, 2}, targets);
    Config config = plain_config();
    config.min_node_size = 7;
    const Result<GrowthResult> grown = grow_tree(9, set.data(), config, nullptr);
    ASSERT_TRUE(grown);
    const std::vector<TreeNode>& nodes = grown->tree.nodes;
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].feature_word, 1u);
    EXPECT_EQ(nodes[0].threshold, 1u);
    EXPECT_EQ(nodes[0].left, 1u);

    SplitStats low, high, all;
    for (std::size_t r = 0; r < targets.size(); ++r) {
        (code[r] == 0 ? low : high).add(targets[r]);
        all.add(targets[r]);
    }
    EXPECT_FLOAT_EQ(nodes[0].value, all.sum / 7.0f);
    EXPECT_FLOAT_EQ(nodes[1].value, low.sum / 4.0f);
    EXPECT_FLOAT_EQ(nodes[2].value, high.sum / 3.0f);

    const auto deviation = [](const SplitStats& s) {
        const double m = static_cast<double>(s.count);
        return std::sqrt((s.sum_sq - s.sum * static_cast<double>(s.sum) / m) / (m - 1.0));
    };
    const double gain = deviation(all) - (4.0 * deviation(low) + 3.0 * deviation(high)) / 7.0;
    EXPECT_EQ(grown->importances[0], 0.0f);
    EXPECT_NEAR(grown->importances[1], gain * 7.0, 1e-4 * gain * 7.0);
}

struct GrowCase {
    const char* name;
    bool random_splitter;
    std::uint64_t max_node_samples;
    std::uint64_t min_node_size;
};

const std::vector<GrowCase> grow_cases = {
    {"exhaustive", false, 1u << 20, 2},
    {"exhaustive, windowed", false, 16, 3},
    {"random splitter", true, 1u << 20, 2},
    {"random splitter, windowed", true, 16, 2},
};

// Children are appended in pairs depth-first, left subtree first: a pre-order walk (left
// before right) meets the split nodes with left children 1, 3, 5, ...
TEST(GrowTreeTest, NodesAreNumberedDepthFirstLeftFirst) {
    const TrainingSet set = random_set(300, {5, 40, 3}, 21);
    for (const GrowCase& c : grow_cases) {
        Config config = plain_config();
        config.random_splitter = c.random_splitter;
        config.max_node_samples = c.max_node_samples;
        config.min_node_size = c.min_node_size;
        const Result<GrowthResult> grown = grow_tree(4, set.data(), config, nullptr);
        ASSERT_TRUE(grown);
        const std::vector<TreeNode>& nodes = grown->tree.nodes;
        ASSERT_GT(nodes.size(), 20u) << c.name;
        std::vector<std::uint32_t> stack{0};
        std::uint32_t next_left = 1;
        while (!stack.empty()) {
            const TreeNode node = nodes[stack.back()];
            stack.pop_back();
            if (node.is_leaf()) {
                EXPECT_EQ(node.threshold, 0u);
                EXPECT_EQ(node.left, 0u);
                continue;
            }
            EXPECT_EQ(node.left, next_left) << c.name;
            next_left += 2;
            stack.push_back(node.left + 1);
            stack.push_back(node.left);
        }
        EXPECT_EQ(next_left, nodes.size()) << c.name;
    }
}

// Every sampled row lands in the leaf whose value is the mean of the rows that land there:
// the partition, the child runs and the leaf values agree.
TEST(GrowTreeTest, LeafValuesAreTheMeansOfTheirRows) {
    const TrainingSet set = random_set(400, {6, 50, 2}, 8);
    for (const GrowCase& c : grow_cases) {
        Config config = plain_config();
        config.random_splitter = c.random_splitter;
        config.max_node_samples = c.max_node_samples;
        config.min_node_size = c.min_node_size;
        config.replacement = true;
        const Result<GrowthResult> grown = grow_tree(6, set.data(), config, nullptr);
        ASSERT_TRUE(grown);
        // Replay the sample to know which rows (with multiplicity) the tree was grown on.
        Rng rng = Rng::from_seed(6);
        const RowSample sample = sampled_rows_with_mask(set.n_rows, config, rng, false);
        std::vector<double> sums(grown->tree.nodes.size(), 0.0);
        std::vector<int> counts(grown->tree.nodes.size(), 0);
        for (const std::uint32_t row : sample.rows) {
            const std::size_t leaf = leaf_of(grown->tree, set, row);
            sums[leaf] += set.targets[row];
            ++counts[leaf];
        }
        for (std::size_t i = 0; i < grown->tree.nodes.size(); ++i) {
            if (grown->tree.nodes[i].is_leaf()) {
                ASSERT_GT(counts[i], 0) << c.name;
                EXPECT_NEAR(grown->tree.nodes[i].value, sums[i] / counts[i], 1e-3) << c.name;
            }
        }
    }
}

// Adding a constant to every target grows the same tree: splits, gains and the tolerance rule
// depend only on differences of targets. The targets are integers, so every shifted target is
// exact; the values move by the constant up to rounding.
TEST(GrowTreeTest, OffsetTargetsGrowTheSameTree) {
    TrainingSet base = random_set(300, {5, 40, 3}, 11);
    for (float& target : base.targets) {
        target = std::round(target);
    }
    for (const GrowCase& c : grow_cases) {
        for (const float prior : {0.0f, 3.0f}) {
            Config config = plain_config();
            config.random_splitter = c.random_splitter;
            config.max_node_samples = c.max_node_samples;
            config.min_node_size = c.min_node_size;
            config.split_prior_rows = prior;
            const Result<GrowthResult> expected = grow_tree(4, base.data(), config, nullptr);
            ASSERT_TRUE(expected);
            ASSERT_GT(expected->tree.nodes.size(), 20u) << c.name;
            for (const float offset : {1000.0f, -1.0e5f, 8388608.0f}) {
                TrainingSet shifted = base;
                for (float& target : shifted.targets) {
                    target += offset;
                }
                const Result<GrowthResult> grown = grow_tree(4, shifted.data(), config, nullptr);
                ASSERT_TRUE(grown);
                const std::vector<TreeNode>& nodes = grown->tree.nodes;
                ASSERT_EQ(nodes.size(), expected->tree.nodes.size()) << c.name << " " << offset;
                for (std::size_t i = 0; i < nodes.size(); ++i) {
                    const TreeNode& want = expected->tree.nodes[i];
                    EXPECT_EQ(nodes[i].threshold, want.threshold) << c.name << " " << i;
                    EXPECT_EQ(nodes[i].left, want.left) << c.name << " " << i;
                    EXPECT_EQ(nodes[i].feature_word, want.feature_word) << c.name << " " << i;
                    // Means of up to 300 float targets near the constant.
                    EXPECT_NEAR(nodes[i].value - offset, want.value,
                                1e-5f * std::fabs(offset) + 1e-3f)
                        << c.name << " " << i;
                }
                EXPECT_EQ(grown->importances, expected->importances) << c.name << " " << offset;
            }
        }
    }
}

// The code matrix is read through its strides: a column-major copy grows the same tree.
TEST(GrowTreeTest, ColumnMajorCodesGrowTheSameTree) {
    const TrainingSet set = random_set(200, {4, 30, 7}, 2);
    std::vector<std::uint32_t> column_major(set.codes.size());
    for (std::size_t r = 0; r < set.n_rows; ++r) {
        for (std::size_t f = 0; f < set.n_features; ++f) {
            column_major[f * set.n_rows + r] = set.codes[r * set.n_features + f];
        }
    }
    EncodedData transposed = set.data();
    transposed.codes = MatrixView<std::uint32_t>{column_major.data(), set.n_rows, set.n_features, 1,
                                                 static_cast<std::ptrdiff_t>(set.n_rows)};
    for (const GrowCase& c : grow_cases) {
        Config config = plain_config();
        config.random_splitter = c.random_splitter;
        config.max_node_samples = c.max_node_samples;
        const Result<GrowthResult> a = grow_tree(12, set.data(), config, nullptr);
        const Result<GrowthResult> b = grow_tree(12, transposed, config, nullptr);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->tree.nodes, b->tree.nodes) << c.name;
    }
}

// A sample of at most half the rows is grown over a copy of its rows: the tree is the one
// grown over the sampled rows of the full data.
TEST(GrowTreeTest, SampleCopyGrowsTheSameTree) {
    const TrainingSet set = random_set(400, {4, 30, 7, 300}, 3);
    ASSERT_TRUE(sample_copy_pays(400, 150, 4));
    for (const GrowCase& c : grow_cases) {
        for (const bool replacement : {false, true}) {
            Config config = plain_config();
            config.random_splitter = c.random_splitter;
            config.max_node_samples = c.max_node_samples;
            config.min_node_size = c.min_node_size;
            config.sample_rows = 150;
            config.replacement = replacement;
            const Result<GrowthResult> copied = grow_tree(21, set.data(), config, nullptr);
            Rng rng = Rng::from_seed(21);
            RowSample sample = sampled_rows_with_mask(set.n_rows, config, rng, false);
            const Result<GrowthResult> direct =
                grow_rows(sample.rows, rng, set.data(), config, nullptr);
            ASSERT_TRUE(copied && direct);
            EXPECT_GT(direct->tree.nodes.size(), 1u) << c.name;
            EXPECT_EQ(copied->tree.nodes, direct->tree.nodes) << c.name << " " << replacement;
            EXPECT_EQ(copied->importances, direct->importances) << c.name << " " << replacement;
        }
    }
}

// Idle workers split the search of large nodes, inherited ranked keys among them: the tree
// stays the same.
TEST(GrowTreeTest, IdleWorkersGrowTheSameTree) {
    const TrainingSet set = random_set(3000, {4, 30, 5000, 300, 9000, 2}, 4);
    for (const GrowCase& c : grow_cases) {
        Config config = plain_config();
        config.random_splitter = c.random_splitter;
        config.max_node_samples = c.max_node_samples;
        config.min_node_size = c.min_node_size;
        config.max_features = MaxFeatures{MaxFeatures::Fraction{0.7f}};
        const SpareWorkers spare(4, 0);
        const Result<GrowthResult> alone = grow_tree(9, set.data(), config, nullptr);
        const Result<GrowthResult> helped =
            grow_tree(9, set.data(), config, nullptr, nullptr, &spare);
        ASSERT_TRUE(alone && helped);
        EXPECT_EQ(helped->tree.nodes, alone->tree.nodes) << c.name;
        EXPECT_EQ(helped->importances, alone->importances) << c.name;
    }
}

TEST(GrowTreeTest, FeatureCountBeyondTheFeatureWordFails) {
    const std::uint32_t code = 0;
    const float target = 1.0f;
    // Every column aliases one code, so the matrix is huge only in name.
    const EncodedData data{MatrixView<std::uint32_t>{&code, 1, std::size_t{1} << 31, 1, 0},
                           std::span<const float>(&target, 1),
                           {},
                           {}};
    const Result<GrowthResult> grown = grow_tree(1, data, plain_config(), nullptr);
    ASSERT_FALSE(grown);
    EXPECT_EQ(grown.error().message, "training data cannot exceed 2^31-1 features");
    EXPECT_TRUE(check_feature_count(max_tree_features));
}

TEST(GrowTreeTest, NodeLimitStopsBeforeIndicesWrap) {
    EXPECT_TRUE(check_node_room(max_tree_nodes - 2));  // grows to 2^32 - 1 nodes
    const Status full = check_node_room(max_tree_nodes - 1);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "tree exceeds 2^32-1 nodes");
}

}  // namespace
}  // namespace velmoraine

#include "classification/classifier_forest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "../class_fixture.h"
#include "classification/grow_class_tree.h"
#include "common/parallel.h"
#include "ensemble/tree_seeds.h"
#include "forest/sampling.h"

namespace velmoraine {
namespace {

using testing::ClassSet;
using testing::plain_config;
using testing::random_class_set;

Config oob_config(std::uint64_t n_trees) {
    Config config = plain_config();
    config.n_trees = n_trees;
    config.oob = true;
    config.class_weight_power = 0.75f;
    config.max_features = MaxFeatures{MaxFeatures::Fraction{0.7f}};
    return config;
}

ClassifierForest fit(const ClassSet& set, const Config& config,
                     std::optional<std::uint64_t> oob_rows = std::nullopt,
                     std::optional<std::span<const std::uint64_t>> tracking = std::nullopt) {
    Result<ClassifierForest> forest = fit_fixed(set.data(), nullptr, config, oob_rows, tracking);
    EXPECT_TRUE(forest) << (forest ? "" : forest.error().message);
    return forest ? std::move(*forest) : ClassifierForest{};
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// A row's out-of-bag decision function is the mean of the distributions of the trees that
// left it out, all n_classes entries NaN when none did.
TEST(ClassifierFitFixedTest, OutOfBagDecisionFunctionAveragesTheTreesThatLeftTheRowOut) {
    const ClassSet set = random_class_set(150, {6, 30}, 3, 9, 300);
    Config config = oob_config(12);
    config.bootstrap_max = 60;
    const ClassifierForest forest = fit(set, config);
    ASSERT_TRUE(forest.oob);
    EXPECT_EQ(forest.oob->indices, uniform_sample_indices(150, 60, config.seed, 3));
    std::vector<std::vector<std::uint8_t>> in_bag;
    for (const std::uint64_t seed : tree_seeds(config)) {
        in_bag.push_back(grow_class_tree(seed, set.data(), config, nullptr)->in_bag);
    }
    for (std::size_t i = 0; i < forest.oob->indices.size(); ++i) {
        const std::uint64_t row = forest.oob->indices[i];
        std::vector<float> sum(3, 0.0f);
        std::uint32_t count = 0;
        for (std::size_t t = 0; t < forest.trees.size(); ++t) {
            if (in_bag[t][row] == 0) {
                const ClassTree& tree = forest.trees[t];
                const std::span<const float> d =
                    tree.distribution(class_leaf(tree, set.values(), row));
                for (std::size_t c = 0; c < 3; ++c) {
                    sum[c] += d[c];
                }
                ++count;
            }
        }
        EXPECT_EQ(forest.oob->counts[i], count);
        for (std::size_t c = 0; c < 3; ++c) {
            const float value = forest.oob->decision_function[i * 3 + c];
            if (count == 0) {
                EXPECT_TRUE(std::isnan(value));
            } else {
                EXPECT_EQ(value, sum[c] / static_cast<float>(count));
            }
        }
    }
}

TEST(ClassifierFitFixedTest, RowsThatEveryTreeDrewHaveNaNInEveryClass) {
    const ClassSet set = random_class_set(30, {5}, 3, 1);
    Config config = oob_config(4);
    config.sample_rows = 30;  // every tree draws every row
    const ClassifierForest forest = fit(set, config);
    ASSERT_TRUE(forest.oob);
    ASSERT_EQ(forest.oob->decision_function.size(), 90u);
    EXPECT_EQ(forest.oob->counts, std::vector<std::uint32_t>(30, 0));
    for (const float value : forest.oob->decision_function) {
        EXPECT_TRUE(std::isnan(value));
    }
}

TEST(ClassifierFitFixedTest, TrackingRowsAndNoOob) {
    const ClassSet set = random_class_set(50, {5, 7}, 2, 4);
    const std::vector<std::uint64_t> tracking = {7, 3, 7, 49};
    const ClassifierForest tracked = fit(set, oob_config(10), std::nullopt, tracking);
    ASSERT_TRUE(tracked.oob);
    EXPECT_EQ(tracked.oob->indices, tracking);
    EXPECT_EQ(tracked.oob->counts[0], tracked.oob->counts[2]);

    Config plain = oob_config(3);
    plain.oob = false;
    const ClassifierForest without = fit(set, plain);
    EXPECT_FALSE(without.oob);
    EXPECT_EQ(without.n_classes, 2u);
    EXPECT_EQ(without.n_features, 2u);
}

TEST(ClassifierFitFixedTest, ImportancesAreNormalised) {
    const ClassSet set = random_class_set(400, {12, 5, 1}, 3, 3, 100);
    const ClassifierForest forest = fit(set, oob_config(8));
    const float total =
        std::accumulate(forest.feature_importances.begin(), forest.feature_importances.end(), 0.0f);
    EXPECT_NEAR(total, 1.0f, 1e-5);
    EXPECT_EQ(forest.feature_importances[2], 0.0f);  // one cutoff: never split on
    EXPECT_GT(forest.feature_importances[0], forest.feature_importances[1]);  // decides the class
}

ClassifierForest with_trees(std::size_t n_trees, std::size_t n_classes, float importance,
                            std::optional<ClassOobResults> oob = std::nullopt) {
    ClassifierForest forest;
    forest.n_features = 2;
    forest.n_classes = n_classes;
    std::vector<float> block(n_classes, 0.0f);
    block[0] = 1.0f;
    forest.trees.assign(n_trees, ClassTree{{TreeNode{}}, block, n_classes});
    forest.feature_importances = {importance, 1.0f - importance};
    forest.oob = std::move(oob);
    return forest;
}

TEST(ClassifierCombinedTest, ConcatenatesTreesWeightsImportancesAndMergesOob) {
    const ClassOobResults a_oob{{0.5f, 0.5f, NAN, NAN}, {2, 0}, {4, 9}};
    const ClassOobResults b_oob{{1.0f, 0.0f, 0.0f, 1.0f}, {2, 1}, {4, 9}};
    const ClassifierForest a = with_trees(10, 2, 0.2f, a_oob);
    const ClassifierForest b = with_trees(30, 2, 0.6f, b_oob);
    const Result<ClassifierForest> both = combined(a, b);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->trees.size(), 40u);
    EXPECT_EQ(both->feature_importances[0], (0.2f * 10.0f + 0.6f * 30.0f) / 40.0f);
    ASSERT_TRUE(both->oob);
    EXPECT_EQ(both->oob->indices, a_oob.indices);
    EXPECT_EQ(both->oob->counts, (std::vector<std::uint32_t>{4, 1}));
    EXPECT_EQ(
        both->oob->decision_function,
        (std::vector<float>{(0.5f * 2 + 1.0f * 2) / 4, (0.5f * 2 + 0.0f * 2) / 4, 0.0f, 1.0f}));

    EXPECT_TRUE(combined(with_trees(2, 3, 0.5f), with_trees(3, 3, 0.5f)));
}

TEST(ClassifierCombinedTest, IncompatibleForestsFail) {
    const ClassOobResults oob{{0.5f, 0.5f}, {1}, {4}};
    ClassifierForest other_features = with_trees(2, 2, 0.5f);
    other_features.n_features = 3;
    ClassifierForest other_rows = with_trees(2, 2, 0.5f, ClassOobResults{{0.5f, 0.5f}, {1}, {5}});
    const std::vector<std::pair<const char*, ClassifierForest>> cases = {
        {"classes", with_trees(2, 3, 0.5f)},
        {"features", other_features},
        {"oob on one side only", with_trees(2, 2, 0.5f)},
        {"other evaluation rows", other_rows},
    };
    const ClassifierForest base = with_trees(2, 2, 0.5f, oob);
    for (const auto& [name, forest] : cases) {
        const Result<ClassifierForest> merged = combined(base, forest);
        ASSERT_FALSE(merged) << name;
        EXPECT_EQ(merged.error().message,
                  "forests have incompatible class, feature, or OOB dimensions")
            << name;
    }
}

}  // namespace
}  // namespace velmoraine

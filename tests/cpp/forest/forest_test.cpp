#include "forest/forest.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "../training_fixture.h"
#include "common/parallel.h"
#include "common/stop.h"
#include "ensemble/tree_seeds.h"
#include "forest/sampling.h"
#include "tree/grow.h"

namespace velmoraine {
namespace {

using testing::make_set;
using testing::plain_config;
using testing::random_set;
using testing::TrainingSet;

Config oob_config(std::uint64_t n_trees) {
    Config config = plain_config();
    config.n_trees = n_trees;
    config.oob = true;
    config.max_features = MaxFeatures{MaxFeatures::Fraction{0.7f}};
    return config;
}

Forest fit(const TrainingSet& set, const Config& config,
           std::optional<std::uint64_t> oob_rows = std::nullopt,
           std::optional<std::span<const std::uint64_t>> tracking = std::nullopt) {
    Result<Forest> forest = fit_fixed(set.data(), nullptr, config, oob_rows, tracking);
    EXPECT_TRUE(forest) << (forest ? "" : forest.error().message);
    return forest ? std::move(*forest) : Forest{};
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

void expect_bit_identical(const Forest& a, const Forest& b, const char* name) {
    ASSERT_EQ(a.trees.size(), b.trees.size()) << name;
    for (std::size_t t = 0; t < a.trees.size(); ++t) {
        EXPECT_TRUE(same_bits(a.trees[t].nodes.records(), b.trees[t].nodes.records()))
            << name << " tree " << t;
    }
    EXPECT_TRUE(same_bits(a.feature_importances, b.feature_importances)) << name;
    ASSERT_EQ(a.oob.has_value(), b.oob.has_value()) << name;
    if (a.oob) {
        EXPECT_TRUE(same_bits(a.oob->prediction, b.oob->prediction)) << name;
        EXPECT_TRUE(same_bits(a.oob->counts, b.oob->counts)) << name;
        EXPECT_TRUE(same_bits(a.oob->indices, b.oob->indices)) << name;
    }
}

// The out-of-bag prediction of a row is the mean over the trees that left it out, in the
// fitted trees' native form; the evaluation rows come from stream 3 of the seed.
TEST(FitFixedTest, OutOfBagPredictionsAverageTheTreesThatLeftTheRowOut) {
    const TrainingSet set = random_set(120, {5, 30}, 9);
    struct Case {
        const char* name;
        std::optional<std::uint64_t> oob_rows;
        std::optional<std::uint64_t> bootstrap_max;
        std::uint64_t expected_rows;
    };
    const std::vector<Case> cases = {
        {"oob_rows", 25, 90, 25},
        {"bootstrap_max", std::nullopt, 40, 40},
        {"every row", std::nullopt, std::nullopt, 120},
        {"oob_rows above n_rows", 500, std::nullopt, 120},
    };
    for (const Case& c : cases) {
        Config config = oob_config(12);
        config.bootstrap_max = c.bootstrap_max;
        const Forest forest = fit(set, config, c.oob_rows);
        ASSERT_TRUE(forest.oob) << c.name;
        EXPECT_EQ(forest.oob->indices, uniform_sample_indices(120, c.expected_rows, config.seed, 3))
            << c.name;

        const std::vector<std::uint64_t> seeds = tree_seeds(config);
        std::vector<std::vector<std::uint8_t>> in_bag;
        for (const std::uint64_t seed : seeds) {
            in_bag.push_back(grow_tree(seed, set.data(), config, nullptr)->in_bag);
        }
        for (std::size_t i = 0; i < forest.oob->indices.size(); ++i) {
            const std::uint64_t row = forest.oob->indices[i];
            double sum = 0.0;
            std::uint32_t count = 0;
            for (std::size_t t = 0; t < seeds.size(); ++t) {
                if (in_bag[t][row] == 0) {
                    sum += tree_value(forest.trees[t], set.values(), row);
                    ++count;
                }
            }
            EXPECT_EQ(forest.oob->counts[i], count) << c.name;
            if (count == 0) {
                EXPECT_TRUE(std::isnan(forest.oob->prediction[i])) << c.name;
            } else {
                EXPECT_EQ(forest.oob->prediction[i],
                          static_cast<float>(sum / static_cast<double>(count)))
                    << c.name;
            }
        }
    }
}

TEST(FitFixedTest, TrackingRowsAreTheEvaluationRowsInTheirOrder) {
    const TrainingSet set = random_set(60, {5, 9}, 4);
    const std::vector<std::uint64_t> tracking = {7, 3, 7, 59};
    const Forest forest = fit(set, oob_config(10), 4, tracking);
    ASSERT_TRUE(forest.oob);
    EXPECT_EQ(forest.oob->indices, tracking);
    EXPECT_EQ(forest.oob->counts[0], forest.oob->counts[2]);
    EXPECT_TRUE(same_bits(std::vector<float>{forest.oob->prediction[0]},
                          std::vector<float>{forest.oob->prediction[2]}));
}

TEST(FitFixedTest, RowsThatEveryTreeDrewHaveNoEstimate) {
    const TrainingSet set = random_set(30, {4}, 1);
    Config config = oob_config(5);
    config.sample_rows = 30;  // every tree draws every row
    const Forest forest = fit(set, config);
    ASSERT_TRUE(forest.oob);
    ASSERT_EQ(forest.oob->counts.size(), 30u);
    for (std::size_t i = 0; i < 30; ++i) {
        EXPECT_EQ(forest.oob->counts[i], 0u);
        EXPECT_TRUE(std::isnan(forest.oob->prediction[i]));
    }
}

TEST(FitFixedTest, WithoutOobThereAreNoResults) {
    const Forest forest = fit(random_set(30, {4}, 1), plain_config());
    EXPECT_FALSE(forest.oob);
    EXPECT_EQ(forest.trees.size(), 1u);
}

TEST(FitFixedTest, ImportancesAreNormalisedOrAllZero) {
    const TrainingSet informative = random_set(300, {20, 3, 1}, 3);
    const Forest forest = fit(informative, oob_config(8));
    const float total =
        std::accumulate(forest.feature_importances.begin(), forest.feature_importances.end(), 0.0f);
    EXPECT_NEAR(total, 1.0f, 1e-5);
    EXPECT_EQ(forest.feature_importances[2], 0.0f);  // one cutoff: never split on
    EXPECT_GT(forest.feature_importances[0], forest.feature_importances[1]);  // 2a - b, a wider

    const TrainingSet flat = make_set({{0, 1, 2, 3}, {1, 0, 1, 0}}, {4, 2}, {6, 6, 6, 6});
    const Forest constant = fit(flat, oob_config(4));
    EXPECT_EQ(constant.feature_importances, (std::vector<float>{0.0f, 0.0f}));
    for (const Tree& tree : constant.trees) {
        EXPECT_EQ(tree.structure(), (TreeStructure{1, 1, 0}));
    }
}

TEST(FitFixedTest, FeatureCountBeyondTheFeatureWordFails) {
    const std::uint32_t code = 0;
    const float target = 1.0f;
    const EncodedData data{MatrixView<std::uint32_t>{&code, 1, std::size_t{1} << 31, 1, 0},
                           std::span<const float>(&target, 1),
                           {},
                           {},
                           std::nullopt};
    const Result<Forest> forest =
        fit_fixed(data, nullptr, plain_config(), std::nullopt, std::nullopt);
    ASSERT_FALSE(forest);
    EXPECT_EQ(forest.error().message, "training data cannot exceed 2^31-1 features");
}

TEST(FitBatchTest, EachConfigurationAsIfFittedAlone) {
    const TrainingSet set = random_set(150, {5, 12}, 6);
    std::vector<Config> configs = {oob_config(6), oob_config(9), oob_config(3)};
    configs[1].seed = 99;
    configs[2].random_splitter = true;
    const Result<std::vector<Forest>> batch = fit_batch(set.data(), nullptr, configs, 50);
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->size(), 3u);
    for (std::size_t i = 0; i < configs.size(); ++i) {
        expect_bit_identical((*batch)[i], fit(set, configs[i], 50), "batch entry");
    }
    // Configurations sharing a seed share their evaluation rows and can be combined.
    EXPECT_EQ((*batch)[0].oob->indices, (*batch)[2].oob->indices);
    EXPECT_TRUE(combined((*batch)[0], (*batch)[2]));
}

// A raised stop token ends a fit before its next tree, alone or in a batch, with no forest.
TEST(FitFixedTest, AStoppedFitFailsAsInterrupted) {
    const TrainingSet set = random_set(150, {5, 12}, 6);
    const std::vector<Config> configs = {oob_config(6), oob_config(9)};
    StopToken token;
    const StopScope scope(&token);
    ASSERT_TRUE(fit_fixed(set.data(), nullptr, configs[0], std::nullopt, std::nullopt));
    token.request();
    const Result<Forest> alone =
        fit_fixed(set.data(), nullptr, configs[0], std::nullopt, std::nullopt);
    const Result<std::vector<Forest>> batch = fit_batch(set.data(), nullptr, configs, 50);
    EXPECT_EQ(alone.error().message, "interrupted");
    EXPECT_EQ(batch.error().message, "interrupted");
}

// Counting the trees as they are grown changes nothing in the forests; the count ends at the
// trees of the fit, or of the whole batch.
TEST(FitFixedTest, CountingTreesEndsAtTheTreeCountAndLeavesTheForestAsItWas) {
    const TrainingSet set = random_set(150, {5, 12}, 6);
    const std::vector<Config> configs = {oob_config(6), oob_config(9)};
    ProgressCount alone;
    const Result<Forest> counted =
        fit_fixed(set.data(), nullptr, configs[1], std::nullopt, std::nullopt, &alone);
    ASSERT_TRUE(counted);
    EXPECT_EQ(alone.value(), 9u);
    expect_bit_identical(*counted, fit(set, configs[1]), "counted fit");

    ProgressCount both;
    const Result<std::vector<Forest>> batch = fit_batch(set.data(), nullptr, configs, 50, &both);
    ASSERT_TRUE(batch);
    EXPECT_EQ(both.value(), 15u);
    expect_bit_identical((*batch)[0], fit(set, configs[0], 50), "counted batch");
}

// Forests without their trees' own importances (as read from a model file) weight the two
// importance vectors by tree count.
TEST(CombinedTest, ConcatenatesTreesAndWeightsImportancesByTreeCount) {
    const TrainingSet set = random_set(100, {5, 12, 3}, 2);
    Config large = oob_config(30);
    large.seed = 8;
    large.max_features = MaxFeatures{MaxFeatures::SquareRoot{}};
    Forest a = fit(set, oob_config(10));  // every row is an evaluation row
    Forest b = fit(set, large);
    a.tree_importances = {};
    b.tree_importances = {};
    const Result<Forest> both = combined(a, b);
    ASSERT_TRUE(both);

    ASSERT_EQ(both->trees.size(), 40u);
    for (std::size_t t = 0; t < 40; ++t) {
        EXPECT_EQ(both->trees[t], t < 10 ? a.trees[t] : b.trees[t - 10]);
    }
    EXPECT_EQ(both->n_features, 3u);
    for (std::size_t f = 0; f < 3; ++f) {
        EXPECT_EQ(both->feature_importances[f],
                  (a.feature_importances[f] * 10.0f + b.feature_importances[f] * 30.0f) / 40.0f);
    }
    ASSERT_TRUE(both->oob);
    EXPECT_EQ(both->oob->indices, a.oob->indices);
    for (std::size_t i = 0; i < 100; ++i) {
        const std::uint32_t ca = a.oob->counts[i];
        const std::uint32_t cb = b.oob->counts[i];
        EXPECT_EQ(both->oob->counts[i], ca + cb);
        if (ca + cb == 0) {
            EXPECT_TRUE(std::isnan(both->oob->prediction[i]));
            continue;
        }
        // The merged estimate averages all 40 trees' out-of-bag values.
        const double sum = (ca ? a.oob->prediction[i] * double(ca) : 0.0) +
                           (cb ? b.oob->prediction[i] * double(cb) : 0.0);
        EXPECT_NEAR(both->oob->prediction[i], sum / (ca + cb), 1e-4);
    }
}

TEST(CombinedTest, ForestsWithoutOobCombine) {
    const TrainingSet set = random_set(50, {4, 4}, 1);
    const Result<Forest> both = combined(fit(set, plain_config()), fit(set, plain_config()));
    ASSERT_TRUE(both);
    EXPECT_FALSE(both->oob);
    EXPECT_EQ(both->trees.size(), 2u);
}

TEST(CombinedTest, IncompatibleForestsFail) {
    const TrainingSet set = random_set(100, {4, 4}, 1);
    const TrainingSet narrow = random_set(100, {4}, 1);
    Config other_seed = oob_config(3);
    other_seed.seed = 1234;
    const Forest with_oob = fit(set, oob_config(3));
    struct Case {
        const char* name;
        Forest a;
        Forest b;
    };
    const std::vector<Case> cases = {
        {"out-of-bag results on one side only", with_oob, fit(set, plain_config())},
        {"feature counts differ", fit(narrow, plain_config()), fit(set, plain_config())},
        {"evaluation rows differ", fit(set, oob_config(3), 40), fit(set, other_seed, 40)},
        {"evaluation row counts differ", with_oob, fit(set, oob_config(3), 40)},
    };
    for (const Case& c : cases) {
        const Result<Forest> both = combined(c.a, c.b);
        ASSERT_FALSE(both) << c.name;
        EXPECT_EQ(both.error().message, "forests have incompatible feature or OOB dimensions")
            << c.name;
    }
}

}  // namespace
}  // namespace velmoraine

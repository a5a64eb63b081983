#include "classification/classifier_fit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../class_fixture.h"
#include "classification/class_queries.h"
#include "classification/fit_checks.h"
#include "common/stop.h"
#include "forest/sampling.h"

namespace velmoraine {
namespace {

using testing::ClassSet;
using testing::plain_config;
using testing::random_class_set;

std::vector<std::uint64_t> own_groups(std::size_t n_features) {
    std::vector<std::uint64_t> ids(n_features);
    for (std::size_t f = 0; f < n_features; ++f) {
        ids[f] = f;
    }
    return ids;
}

TEST(FitClassifierTest, BootstrapMaxIsScaledForTheTreesAndTheEvaluationRows) {
    const ClassSet set = random_class_set(1000, {6, 9}, 3, 2);
    Config config = plain_config();
    config.n_trees = 3;
    config.oob = true;
    config.bootstrap_max = 100;
    const Result<ClassifierForest> forest =
        fit_classifier(set.data(), own_groups(2), config, std::nullopt);
    ASSERT_TRUE(forest) << forest.error().message;
    ASSERT_TRUE(forest->oob);
    EXPECT_EQ(forest->oob->indices.size(), 200u);  // 100 rows per output, 2 outputs
    EXPECT_EQ(sample_size(1000, scaled_for_classes(config, 3)), 200u);

    const ClassSet binary = random_class_set(1000, {6, 9}, 2, 2);
    const Result<ClassifierForest> two =
        fit_classifier(binary.data(), own_groups(2), config, std::nullopt);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->oob->indices.size(), 100u);
}

TEST(FitClassifierTest, FailedChecksTrainNothing) {
    const ClassSet set = random_class_set(20, {4}, 2, 2);
    ClassSet bad = set;
    bad.labels[3] = 2;
    const Result<ClassifierForest> forest =
        fit_classifier(bad.data(), own_groups(1), plain_config(), std::nullopt);
    ASSERT_FALSE(forest);
    EXPECT_EQ(forest.error().message, "targets contain a class outside 0..n_classes");
}

TEST(FitClassifierTest, LearnsAnEasyThreeClassProblem) {
    // The class is the third of feature 0's range, with 2% of labels replaced at random.
    const ClassSet train = random_class_set(3000, {30, 12, 50}, 3, 11, 20);
    const ClassSet test = random_class_set(1000, {30, 12, 50}, 3, 12, 0);
    Config config = plain_config();
    config.n_trees = 30;
    config.max_node_samples = 320;
    config.class_weight_power = 0.75f;
    config.max_features = MaxFeatures{MaxFeatures::SquareRoot{}};
    const Result<ClassifierForest> forest =
        fit_classifier(train.data(), own_groups(3), config, std::nullopt);
    ASSERT_TRUE(forest);
    const Result<std::vector<std::uint32_t>> predicted = predict(*forest, test.values());
    ASSERT_TRUE(predicted);
    std::size_t correct = 0;
    for (std::size_t r = 0; r < test.n_rows(); ++r) {
        correct += (*predicted)[r] == test.labels[r] ? 1 : 0;
    }
    EXPECT_GE(correct, 970u);
    EXPECT_GT(forest->feature_importances[0], 0.5f);
}

// A raised stop token ends fits before their next tree and queries before their next chunk.
TEST(FitClassifierTest, StoppedFitsAndQueriesFailAsInterrupted) {
    const ClassSet set = random_class_set(300, {8, 40}, 3, 6, 100);
    Config config = plain_config();
    config.n_trees = 4;
    const Result<ClassifierForest> fitted =
        fit_classifier(set.data(), own_groups(2), config, std::nullopt);
    ASSERT_TRUE(fitted) << fitted.error().message;
    const std::vector<float> values(300 * 2, 1.0f);
    const MatrixView<float> view = row_major_view(values.data(), 300, 2);
    StopToken token;
    token.request();
    const StopScope scope(&token);
    const std::vector<Config> configs = {config, config};
    EXPECT_EQ(fit_classifier(set.data(), own_groups(2), config, std::nullopt).error().message,
              "interrupted");
    EXPECT_EQ(
        fit_classifier_batch(set.data(), own_groups(2), configs, std::nullopt).error().message,
        "interrupted");
    EXPECT_EQ(predict(*fitted, view).error().message, "interrupted");
    EXPECT_EQ(predict_proba(*fitted, view).error().message, "interrupted");
}

TEST(FitClassifierBatchTest, EachConfigurationAsIfFittedAloneAndSharedSeedsCombine) {
    const ClassSet set = random_class_set(300, {8, 40}, 3, 6, 100);
    Config first = plain_config();
    first.n_trees = 4;
    first.oob = true;
    first.bootstrap_max = 90;
    Config second = first;
    second.n_trees = 6;
    second.random_splitter = true;
    const std::vector<Config> configs = {first, second};
    const Result<std::vector<ClassifierForest>> batch =
        fit_classifier_batch(set.data(), own_groups(2), configs, std::nullopt);
    ASSERT_TRUE(batch) << batch.error().message;
    ASSERT_EQ(batch->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Result<ClassifierForest> alone =
            fit_classifier(set.data(), own_groups(2), configs[i], std::nullopt);
        ASSERT_TRUE(alone);
        const ClassifierForest& fitted = (*batch)[i];
        ASSERT_EQ(fitted.trees.size(), configs[i].n_trees);
        for (std::size_t t = 0; t < fitted.trees.size(); ++t) {
            EXPECT_EQ(fitted.trees[t], alone->trees[t]) << "config " << i << " tree " << t;
        }
        EXPECT_EQ(fitted.oob->indices.size(), 180u);  // scaled for 3 classes
        EXPECT_EQ(fitted.oob->indices, alone->oob->indices);
    }
    EXPECT_TRUE(combined((*batch)[0], (*batch)[1]));

    const Result<std::vector<ClassifierForest>> rows =
        fit_classifier_batch(set.data(), own_groups(2), configs, 25);
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[1].oob->indices.size(), 25u);
}

// Counting the trees as they are grown changes no tree; the count ends at the trees of the
// fit, or of the whole batch.
TEST(FitClassifierTest, CountingTreesEndsAtTheTreeCountAndLeavesTheTreesAsTheyWere) {
    const ClassSet set = random_class_set(200, {8, 40}, 3, 6);
    Config first = plain_config();
    first.n_trees = 4;
    Config second = first;
    second.n_trees = 7;
    const std::vector<Config> configs = {first, second};
    const Result<ClassifierForest> plain =
        fit_classifier(set.data(), own_groups(2), second, std::nullopt);
    ProgressCount alone;
    const Result<ClassifierForest> counted =
        fit_classifier(set.data(), own_groups(2), second, std::nullopt, &alone);
    ASSERT_TRUE(plain && counted);
    EXPECT_EQ(alone.value(), 7u);
    EXPECT_EQ(counted->trees, plain->trees);

    ProgressCount both;
    const Result<std::vector<ClassifierForest>> batch =
        fit_classifier_batch(set.data(), own_groups(2), configs, std::nullopt, &both);
    ASSERT_TRUE(batch);
    EXPECT_EQ(both.value(), 11u);
    EXPECT_EQ((*batch)[1].trees, plain->trees);
}

}  // namespace
}  // namespace velmoraine

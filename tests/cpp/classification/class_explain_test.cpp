#include "classification/class_explain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "../support/class_trees.h"
#include "../support/trees.h"
#include "classification/class_queries.h"
#include "common/parallel.h"
#include "common/stop.h"

namespace velmoraine {
namespace {

ClassifierForest forest_of(std::vector<ClassTree> trees, std::size_t n_features) {
    ClassifierForest forest;
    forest.n_classes = trees.front().n_classes;
    forest.n_features = n_features;
    forest.trees = std::move(trees);
    forest.feature_importances.assign(n_features, 0.0f);
    return forest;
}

// Leaves (1, 0) | (0.5, 0.5) on feature 1 and, for the second tree, (0, 1) at the root's left
// and a split of feature 0 at its right with leaves (1, 0) | (0, 1).
ClassifierForest two_tree_forest() {
    const ClassTree stump{
        {fixtures::split(1, 0.0f, 1, 0.0f), fixtures::leaf_block(0), fixtures::leaf_block(1)},
        {1.0f, 0.0f, 0.5f, 0.5f},
        2};
    const ClassTree deeper{
        {fixtures::split(1, 0.0f, 1, 0.0f), fixtures::leaf_block(0),
         fixtures::split(0, 2.0f, 3, 0.0f, true), fixtures::leaf_block(1), fixtures::leaf_block(2)},
        {0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f},
        2};
    return forest_of({stump, deeper}, 2);
}

// Split nodes take the mean of their children: the stump's root is (0.75, 0.25), the second
// tree's right split (0.5, 0.5) and its root (0.25, 0.75); the bias is their mean.
TEST(ClassExplainTest, PathDifferencesPerClass) {
    struct Case {
        float f0, f1;
        std::vector<float> probabilities;
        std::vector<float> contributions;  // feature 0 classes 0, 1; feature 1 classes 0, 1
    };
    const Case cases[] = {
        // Left in both trees: only feature 1 moves, by (0.25, -0.25) and (-0.25, 0.25).
        {5.0f, -1.0f, {0.5f, 0.5f}, {0.0f, 0.0f, 0.0f, 0.0f}},
        // Right, then the equality split holds: (-0.25, 0.25) + (0.25, -0.25) on feature 1,
        // (0.5, -0.5) on feature 0, before the division by the two trees.
        {2.0f, 1.0f, {0.75f, 0.25f}, {0.25f, -0.25f, 0.0f, 0.0f}},
        // Right, equality fails: feature 0 moves by (-0.5, 0.5).
        {3.0f, 1.0f, {0.25f, 0.75f}, {-0.25f, 0.25f, 0.0f, 0.0f}},
    };
    const ClassifierForest forest = two_tree_forest();
    for (const Case& c : cases) {
        const std::vector<float> row = {c.f0, c.f1};
        const ClassExplanation e = explain(forest, row_major_view(row.data(), 1, 2)).value();
        SCOPED_TRACE("row " + std::to_string(c.f0) + ", " + std::to_string(c.f1));
        EXPECT_EQ(e.bias, (std::vector<float>{0.5f, 0.5f}));
        EXPECT_EQ(e.probabilities, c.probabilities);
        EXPECT_EQ(e.contributions, c.contributions);
    }
}

TEST(ClassExplainTest, ValidationEmptyRowsAndSingleLeaves) {
    const ClassifierForest forest = two_tree_forest();
    const std::vector<float> three = {0.0f, 1.0f, 2.0f};
    EXPECT_EQ(explain(forest, row_major_view(three.data(), 1, 3)).error().message,
              "expected 2 features, got 3");
    const std::vector<float> nan = {0.0f, NAN};
    EXPECT_EQ(explain(forest, row_major_view(nan.data(), 1, 2)).error().message,
              "features must all be finite");
    const ClassExplanation none = explain(forest, row_major_view<float>(nullptr, 0, 2)).value();
    EXPECT_TRUE(none.probabilities.empty() && none.contributions.empty());
    EXPECT_EQ(none.bias.size(), 2u);

    const ClassTree leaf{{fixtures::leaf_block(0)}, {0.25f, 0.75f}, 2};
    for (const std::size_t n_features : {0u, 2u}) {
        const ClassifierForest leaves = forest_of({leaf, leaf, leaf}, n_features);
        const std::vector<float> rows(2 * n_features, 1.0f);
        const MatrixView<float> view = row_major_view(rows.data(), 2, n_features);
        const ClassExplanation e = explain(leaves, view).value();
        EXPECT_EQ(e.bias, (std::vector<float>{0.25f, 0.75f}));
        EXPECT_EQ(e.probabilities, predict_proba(leaves, view).value());
        EXPECT_EQ(e.contributions, std::vector<float>(2 * n_features * 2, 0.0f));
    }
}

class RandomClassExplain : public ::testing::Test {
protected:
    static constexpr std::size_t rows = 700;
    static constexpr std::size_t cols = 4;
    static constexpr std::size_t classes = 3;

    std::mt19937 gen{11};
    ClassifierForest forest = make_forest();
    std::vector<float> values = fixtures::random_values(gen, rows, cols);
    MatrixView<float> view = row_major_view(values.data(), rows, cols);

    ClassifierForest make_forest() {
        std::vector<ClassTree> trees;
        std::uniform_int_distribution<std::size_t> splits(0, 40);
        for (int t = 0; t < 17; ++t) {
            trees.push_back(fixtures::random_class_tree(gen, cols, classes, splits(gen)));
        }
        return forest_of(std::move(trees), cols);
    }
};

TEST_F(RandomClassExplain, ProbabilitiesAreBiasPlusContributions) {
    const ClassExplanation e = explain(forest, view).value();
    EXPECT_EQ(e.probabilities, predict_proba(forest, view).value());
    ASSERT_EQ(e.contributions.size(), rows * cols * classes);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < classes; ++c) {
            float total = e.bias[c];
            for (std::size_t f = 0; f < cols; ++f) {
                total += e.contributions[(r * cols + f) * classes + c];
            }
            ASSERT_NEAR(total, e.probabilities[r * classes + c], 1e-5f) << "row " << r;
        }
    }
}

TEST_F(RandomClassExplain, SameBitsWhateverLayoutAndThreads) {
    const std::vector<float> column_major = fixtures::transposed(values, rows, cols);
    const MatrixView<float> strided{column_major.data(), rows, cols, 1, rows};
    const auto all = [&](const MatrixView<float>& v) {
        const ClassExplanation e = explain(forest, v).value();
        return std::vector<std::vector<float>>{e.probabilities, e.bias, e.contributions};
    };
    const auto expected = all(view);
    EXPECT_EQ(all(strided), expected);
    EXPECT_EQ(with_thread_limit(1, [&] { return all(view); }), expected);

    StopToken token;
    token.request();
    const StopScope scope(&token);
    EXPECT_EQ(explain(forest, view).error().message, "interrupted");
}

}  // namespace
}  // namespace velmoraine

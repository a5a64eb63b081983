#include "classification/class_queries.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "../class_fixture.h"
#include "../support/class_trees.h"
#include "../support/trees.h"
#include "common/parallel.h"

namespace velmoraine {
namespace {

// A class stump on feature `feature`: values <= threshold reach `left`, others `right`.
ClassTree class_stump(std::uint32_t feature, float threshold, std::vector<float> left,
                      std::vector<float> right) {
    ClassTree tree;
    tree.n_classes = left.size();
    tree.nodes = {fixtures::split(feature, threshold, 1, 0.0f), fixtures::leaf_block(0),
                  fixtures::leaf_block(1)};
    tree.leaf_values = std::move(left);
    tree.leaf_values.insert(tree.leaf_values.end(), right.begin(), right.end());
    return tree;
}

ClassifierForest forest_of(std::vector<ClassTree> trees, std::size_t n_features) {
    ClassifierForest forest;
    forest.n_classes = trees.front().n_classes;
    forest.n_features = n_features;
    forest.trees = std::move(trees);
    forest.feature_importances.assign(n_features, 0.0f);
    return forest;
}

TEST(PredictProbaTest, MeanOfTheReachedDistributions) {
    const ClassifierForest forest =
        forest_of({class_stump(0, 1.0f, {1.0f, 0.0f, 0.0f}, {0.0f, 0.5f, 0.5f}),
                   class_stump(1, 0.0f, {0.25f, 0.25f, 0.5f}, {0.0f, 0.0f, 1.0f})},
                  2);
    const std::vector<float> rows = {1.0f, 0.0f, 2.0f, 0.5f, 0.0f, 3.0f, 5.0f, -1.0f, 1.0f, 1.0f};
    const Result<std::vector<float>> proba =
        predict_proba(forest, row_major_view(rows.data(), 5, 2));
    ASSERT_TRUE(proba);
    ASSERT_EQ(proba->size(), 15u);
    for (std::size_t r = 0; r < 5; ++r) {
        std::vector<float> sum(3, 0.0f);
        for (const ClassTree& tree : forest.trees) {
            const auto d =
                tree.distribution(class_leaf(tree, row_major_view(rows.data(), 5, 2), r));
            for (std::size_t c = 0; c < 3; ++c) {
                sum[c] += d[c];
            }
        }
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_EQ((*proba)[r * 3 + c], sum[c] / 2.0f) << "row " << r;
        }
    }
}

TEST(PredictTest, LargestSumWinsAndTiesGoToTheLowestClass) {
    const ClassifierForest forest = forest_of({class_stump(0, 0.0f, {0.5f, 0.5f}, {0.25f, 0.75f}),
                                               class_stump(0, 5.0f, {0.5f, 0.5f}, {0.5f, 0.5f})},
                                              1);
    const std::vector<float> rows = {-1.0f, 1.0f, 9.0f};
    const MatrixView<float> view = row_major_view(rows.data(), 3, 1);
    const Result<std::vector<std::uint32_t>> labels = predict(forest, view);
    ASSERT_TRUE(labels);
    EXPECT_EQ(*labels, (std::vector<std::uint32_t>{0, 1, 1}));
    const Result<std::vector<float>> proba = predict_proba(forest, view);
    EXPECT_EQ((*proba)[0], 0.5f);
    EXPECT_EQ((*proba)[1], 0.5f);
}

// Summed over many random trees, predict is the arg max of the summed distributions, whatever
// the thread count.
TEST(PredictTest, ArgMaxOfTheSumsOnAnyNumberOfThreads) {
    std::mt19937 gen(4);
    std::vector<ClassTree> trees;
    for (const Tree& shape : fixtures::random_trees(gen, 40, 3)) {
        ClassTree tree;
        tree.n_classes = 4;
        std::vector<TreeNode> nodes = shape.nodes.records();
        std::uniform_int_distribution<int> count(0, 3);
        for (TreeNode& node : nodes) {
            node.value = 0.0f;
            if (node.is_leaf()) {
                node.set_leaf_block(static_cast<std::uint32_t>(tree.leaf_values.size() / 4));
                std::vector<float> block(4);
                float total = 0.0f;
                for (float& v : block) {
                    v = static_cast<float>(count(gen));
                    total += v;
                }
                for (float& v : block) {
                    tree.leaf_values.push_back(total == 0.0f ? 0.25f : v / total);
                }
            }
        }
        tree.nodes = std::move(nodes);
        trees.push_back(std::move(tree));
    }
    const ClassifierForest forest = forest_of(std::move(trees), 3);
    const std::vector<float> values = fixtures::random_values(gen, 300, 3);
    const MatrixView<float> view = row_major_view(values.data(), 300, 3);
    const Result<std::vector<std::uint32_t>> labels = predict(forest, view);
    const Result<std::vector<std::uint32_t>> serial =
        with_thread_limit(1, [&] { return predict(forest, view); });
    ASSERT_TRUE(labels && serial);
    EXPECT_EQ(*labels, *serial);
    for (std::size_t r = 0; r < 300; ++r) {
        std::vector<float> sum(4, 0.0f);
        for (const ClassTree& tree : forest.trees) {
            const auto d = tree.distribution(class_leaf(tree, view, r));
            for (std::size_t c = 0; c < 4; ++c) {
                sum[c] += d[c];
            }
        }
        std::uint32_t best = 0;
        for (std::uint32_t c = 1; c < 4; ++c) {
            best = sum[c] > sum[best] ? c : best;
        }
        EXPECT_EQ((*labels)[r], best) << "row " << r;
    }
}

// apply and predict_trees against a literal walk of every tree, on both layouts and one thread.
TEST(ClassQueriesTest, ApplyAndPredictTreesFollowEachTree) {
    std::mt19937 gen(9);
    std::vector<ClassTree> trees;
    std::uniform_int_distribution<std::size_t> splits(0, 40);
    for (int t = 0; t < 13; ++t) {
        trees.push_back(fixtures::random_class_tree(gen, 3, 3, splits(gen)));
    }
    const ClassifierForest forest = forest_of(std::move(trees), 3);
    constexpr std::size_t rows = 500;
    const std::vector<float> values = fixtures::random_values(gen, rows, 3);
    const MatrixView<float> view = row_major_view(values.data(), rows, 3);
    const std::vector<std::uint32_t> leaves = apply(forest, view).value();
    const std::vector<float> per_tree = predict_trees(forest, view).value();
    ASSERT_EQ(leaves.size(), rows * 13);
    ASSERT_EQ(per_tree.size(), rows * 13 * 3);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t t = 0; t < 13; ++t) {
            const ClassTree& tree = forest.trees[t];
            const std::uint32_t leaf = fixtures::reference_leaf(tree, &values[r * 3]);
            ASSERT_EQ(leaves[r * 13 + t], leaf) << "row " << r << " tree " << t;
            const auto d = tree.distribution(leaf);
            const std::vector<float> got(per_tree.begin() + (r * 13 + t) * 3,
                                         per_tree.begin() + (r * 13 + t + 1) * 3);
            ASSERT_EQ(got, std::vector<float>(d.begin(), d.end())) << "row " << r;
        }
    }
    const std::vector<float> column_major = fixtures::transposed(values, rows, 3);
    const MatrixView<float> strided{column_major.data(), rows, 3, 1, rows};
    EXPECT_EQ(apply(forest, strided).value(), leaves);
    EXPECT_EQ(predict_trees(forest, strided).value(), per_tree);
    EXPECT_EQ(with_thread_limit(1, [&] { return apply(forest, view).value(); }), leaves);
}

TEST(ClassQueriesTest, ShapesAndValidation) {
    const ClassifierForest forest =
        forest_of({class_stump(1, 0.0f, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f})}, 2);
    const std::vector<float> none;
    const MatrixView<float> empty = row_major_view(none.data(), 0, 2);
    EXPECT_TRUE(predict_proba(forest, empty)->empty());
    EXPECT_TRUE(predict(forest, empty)->empty());
    EXPECT_TRUE(apply(forest, empty)->empty());
    EXPECT_TRUE(predict_trees(forest, empty)->empty());

    const std::vector<float> three = {0.0f, 1.0f, 2.0f};
    const Result<std::vector<float>> wrong =
        predict_proba(forest, row_major_view(three.data(), 1, 3));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "expected 2 features, got 3");
    EXPECT_EQ(apply(forest, row_major_view(three.data(), 1, 3)).error().message,
              "expected 2 features, got 3");
    EXPECT_EQ(predict_trees(forest, row_major_view(three.data(), 1, 3)).error().message,
              "expected 2 features, got 3");
    const std::vector<float> infinite = {0.0f, INFINITY};
    const Result<std::vector<std::uint32_t>> bad =
        predict(forest, row_major_view(infinite.data(), 1, 2));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "features must all be finite");

    EXPECT_EQ(tree_structures(forest), (std::vector<TreeStructure>{{3, 2, 1}}));
    EXPECT_EQ(n_trees(forest), 1u);
    EXPECT_EQ(prediction_trees_per_batch(forest), 1u);
}

TEST(ClassQueriesTest, ForestWithoutFeaturesPredictsItsRootDistributions) {
    ClassTree leaf{{fixtures::leaf_block(0)}, {0.25f, 0.75f}, 2};
    ClassTree other = leaf;
    other.leaf_values = {0.75f, 0.25f};
    const ClassifierForest forest = forest_of({leaf, other}, 0);
    const MatrixView<float> rows{nullptr, 2, 0, 0, 1};
    EXPECT_EQ(*predict_proba(forest, rows), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(*predict(forest, rows), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(*apply(forest, rows), (std::vector<std::uint32_t>(4, 0)));
    EXPECT_EQ(*predict_trees(forest, rows),
              (std::vector<float>{0.25f, 0.75f, 0.75f, 0.25f, 0.25f, 0.75f, 0.75f, 0.25f}));
    EXPECT_EQ(tree_structures(forest), (std::vector<TreeStructure>(2, TreeStructure{1, 1, 0})));
}

}  // namespace
}  // namespace velmoraine

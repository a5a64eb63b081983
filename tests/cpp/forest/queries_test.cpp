#include "forest/queries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../support/trees.h"
#include "common/parallel.h"
#include "common/stop.h"

namespace velmoraine {
namespace {

using fixtures::leaf;
using fixtures::split;

Forest forest_of(std::vector<Tree> trees, std::size_t n_features) {
    Forest forest;
    forest.trees = std::move(trees);
    forest.n_features = n_features;
    forest.feature_importances.assign(n_features, 0.0f);
    return forest;
}

// The failure message of a query, or "" when it succeeds.
using Query = std::function<std::string(const Forest&, const MatrixView<float>&)>;

template <class Call>
Query message_of(Call call) {
    return [call](const Forest& forest, const MatrixView<float>& values) {
        const auto result = call(forest, values);
        return result ? std::string() : result.error().message;
    };
}

TEST(ForestQueries, RejectInvalidMatricesBeforeAnyWork) {
    const Forest forest = forest_of({fixtures::stump(2, 0.5f, 2.0f, 1.0f, 3.0f)}, 3);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> two_columns = {0, 0, 0, nan};
    const std::vector<float> with_nan = {0, 0, 0, 0, nan, 0};
    const std::vector<float> with_inf = {0, 0, -inf, 0, 0, 0};
    struct Case {
        MatrixView<float> values;
        std::string expected;
    };
    const Case cases[] = {
        {row_major_view(two_columns.data(), 2, 2), "expected 3 features, got 2"},
        {row_major_view(two_columns.data(), 0, 2), "expected 3 features, got 2"},
        {row_major_view(with_nan.data(), 2, 3), "features must all be finite"},
        {row_major_view(with_inf.data(), 2, 3), "features must all be finite"},
    };
    const Query queries[] = {
        message_of([](const Forest& f, const MatrixView<float>& v) { return predict(f, v); }),
        message_of([](const Forest& f, const MatrixView<float>& v) { return predict_trees(f, v); }),
        message_of([](const Forest& f, const MatrixView<float>& v) { return explain(f, v); }),
        message_of([](const Forest& f, const MatrixView<float>& v) { return apply(f, v); }),
    };
    for (std::size_t q = 0; q < std::size(queries); ++q) {
        for (const Case& c : cases) {
            EXPECT_EQ(queries[q](forest, c.values), c.expected) << "query " << q;
        }
    }
}

TEST(ForestQueries, ZeroRowsGiveEmptyResults) {
    const Forest forest = forest_of({fixtures::stump(2, 0.5f, 2.0f, 1.0f, 3.0f)}, 3);
    const MatrixView<float> none = row_major_view<float>(nullptr, 0, 3);
    EXPECT_EQ(predict(forest, none).value(), std::vector<float>{});
    EXPECT_EQ(predict_trees(forest, none).value(), std::vector<float>{});
    EXPECT_EQ(apply(forest, none).value(), std::vector<std::uint32_t>{});
    const Explanation explanation = explain(forest, none).value();
    EXPECT_TRUE(explanation.predictions.empty());
    EXPECT_TRUE(explanation.contributions.empty());
    EXPECT_EQ(explanation.bias, 2.0f);
}

TEST(ForestQueries, StumpSplitOnFeatureTwo) {
    struct Case {
        bool equality;
        float feature_two;
        float leaf_value;  // 1.0 on the left, 3.0 on the right
    };
    const Case cases[] = {
        {false, 0.25f, 1.0f}, {false, 0.5f, 1.0f}, {false, 0.75f, 3.0f},
        {true, 0.5f, 1.0f},   {true, 0.25f, 3.0f}, {true, 0.75f, 3.0f},
    };
    for (const Case& c : cases) {
        const Forest forest =
            forest_of({fixtures::stump(2, 0.5f, 2.0f, 1.0f, 3.0f, c.equality)}, 3);
        // Features 0 and 1 hold values that would route differently if they were read.
        const std::vector<float> row = {-5.0f, 5.0f, c.feature_two};
        const MatrixView<float> view = row_major_view(row.data(), 1, 3);
        const Explanation explanation = explain(forest, view).value();
        SCOPED_TRACE((c.equality ? "equality, value " : "ordered, value ") +
                     std::to_string(c.feature_two));
        EXPECT_EQ(predict(forest, view).value(), std::vector<float>{c.leaf_value});
        EXPECT_EQ(predict_trees(forest, view).value(), std::vector<float>{c.leaf_value});
        EXPECT_EQ(apply(forest, view).value(),
                  std::vector<std::uint32_t>{c.leaf_value == 1.0f ? 1u : 2u});
        EXPECT_EQ(explanation.predictions, std::vector<float>{c.leaf_value});
        EXPECT_EQ(explanation.bias, 2.0f);
        EXPECT_EQ(explanation.contributions, (std::vector<float>{0.0f, 0.0f, c.leaf_value - 2.0f}));
    }
}

TEST(ForestQueries, SingleLeafTreesExplainEverythingByTheBias) {
    const Forest forest =
        forest_of({Tree{{leaf(1.0f)}}, Tree{{leaf(2.0f)}}, Tree{{leaf(4.5f)}}}, 2);
    const std::vector<float> values = {0, 1, 2, 3};
    const MatrixView<float> view = row_major_view(values.data(), 2, 2);
    const float mean = (1.0f + 2.0f + 4.5f) / 3.0f;
    const Explanation explanation = explain(forest, view).value();
    EXPECT_EQ(explanation.bias, mean);
    EXPECT_EQ(explanation.predictions, (std::vector<float>{mean, mean}));
    EXPECT_EQ(explanation.contributions, std::vector<float>(4, 0.0f));
    EXPECT_EQ(predict(forest, view).value(), (std::vector<float>{mean, mean}));
}

TEST(ForestQueries, NoFeaturesUseTheRootValues) {
    const Forest forest =
        forest_of({Tree{{leaf(0.1f)}}, Tree{{leaf(0.2f)}}, Tree{{leaf(0.7f)}}}, 0);
    const float dummy = 0.0f;
    const MatrixView<float> view = row_major_view(&dummy, 4, 0);
    const float mean = (0.1f + 0.2f + 0.7f) / 3.0f;
    EXPECT_EQ(predict(forest, view).value(), std::vector<float>(4, mean));
    std::vector<float> per_tree;
    for (int r = 0; r < 4; ++r) {
        per_tree.insert(per_tree.end(), {0.1f, 0.2f, 0.7f});
    }
    EXPECT_EQ(predict_trees(forest, view).value(), per_tree);
    EXPECT_EQ(apply(forest, view).value(), std::vector<std::uint32_t>(12, 0));
    const Explanation explanation = explain(forest, view).value();
    EXPECT_EQ(explanation.bias, mean);
    EXPECT_EQ(explanation.predictions, std::vector<float>(4, mean));
    EXPECT_TRUE(explanation.contributions.empty());
}

class RandomForestQueries : public ::testing::Test {
protected:
    static constexpr std::size_t rows = 2000;
    static constexpr std::size_t cols = 4;

    std::mt19937 gen{7};
    Forest forest = forest_of(fixtures::random_trees(gen, 23, cols), cols);
    std::vector<float> values = fixtures::random_values(gen, rows, cols);
    MatrixView<float> view = row_major_view(values.data(), rows, cols);
};

TEST_F(RandomForestQueries, PredictTreesHoldsEachTreesLeafValue) {
    const std::vector<float> per_tree = predict_trees(forest, view).value();
    ASSERT_EQ(per_tree.size(), rows * forest.trees.size());
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t t = 0; t < forest.trees.size(); ++t) {
            const Tree& tree = forest.trees[t];
            ASSERT_EQ(per_tree[r * forest.trees.size() + t],
                      tree.nodes[fixtures::reference_leaf(tree, &values[r * cols])].value);
        }
    }
}

TEST_F(RandomForestQueries, ApplyGivesEachTreesReachedLeaf) {
    const std::size_t count = forest.trees.size();
    const std::vector<std::uint32_t> leaves = apply(forest, view).value();
    ASSERT_EQ(leaves.size(), rows * count);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t t = 0; t < count; ++t) {
            ASSERT_EQ(leaves[r * count + t],
                      fixtures::reference_leaf(forest.trees[t], &values[r * cols]))
                << "row " << r << " tree " << t;
        }
    }
    const std::vector<float> column_major = fixtures::transposed(values, rows, cols);
    EXPECT_EQ(apply(forest, MatrixView<float>{column_major.data(), rows, cols, 1, rows}).value(),
              leaves);
    EXPECT_EQ(with_thread_limit(1, [&] { return apply(forest, view).value(); }), leaves);
}

TEST_F(RandomForestQueries, PredictionIsBiasPlusContributions) {
    const std::vector<float> predictions = predict(forest, view).value();
    const Explanation explanation = explain(forest, view).value();
    for (std::size_t r = 0; r < rows; ++r) {
        float total = explanation.bias;
        float scale = std::abs(explanation.bias);
        for (std::size_t f = 0; f < cols; ++f) {
            total += explanation.contributions[r * cols + f];
            scale += std::abs(explanation.contributions[r * cols + f]);
        }
        // Values stay within [-10, 10], so a few ulps of the largest magnitude involved.
        const float tolerance = 1e-5f * (scale + 10.0f);
        ASSERT_NEAR(explanation.predictions[r], predictions[r], tolerance) << "row " << r;
        ASSERT_NEAR(total, predictions[r], tolerance) << "row " << r;
    }
}

TEST_F(RandomForestQueries, SameBitsWhateverLayoutAndThreads) {
    const std::vector<float> column_major = fixtures::transposed(values, rows, cols);
    const MatrixView<float> strided{column_major.data(), rows, cols, 1, rows};
    const auto all = [&](const MatrixView<float>& v) {
        const Explanation e = explain(forest, v).value();
        return std::vector<std::vector<float>>{predict(forest, v).value(),
                                               predict_trees(forest, v).value(), e.predictions,
                                               e.contributions};
    };
    const auto expected = all(view);
    EXPECT_EQ(all(strided), expected);
    EXPECT_EQ(with_thread_limit(1, [&] { return all(view); }), expected);
}

TEST_F(RandomForestQueries, StoppedQueriesFailAsInterrupted) {
    StopToken token;
    token.request();
    const StopScope scope(&token);
    EXPECT_EQ(predict(forest, view).error().message, "interrupted");
    EXPECT_EQ(predict_trees(forest, view).error().message, "interrupted");
    EXPECT_EQ(explain(forest, view).error().message, "interrupted");
    EXPECT_EQ(apply(forest, view).error().message, "interrupted");
}

TEST(ForestQueries, TreeStructuresInForestOrder) {
    const Tree chain{
        {split(0, 0.0f, 1, 0.0f), leaf(1.0f), split(1, 0.0f, 3, 0.0f), leaf(2.0f), leaf(3.0f)}};
    const Forest forest =
        forest_of({fixtures::stump(0, 0.0f, 0.0f, 1.0f, 2.0f), Tree{{leaf(1.0f)}}, chain}, 2);
    EXPECT_EQ(tree_structures(forest),
              (std::vector<TreeStructure>{{3, 2, 1}, {1, 1, 0}, {5, 3, 2}}));
}

TEST(ForestQueries, SplitCountsByDepth) {
    using Counts = std::vector<std::vector<SplitCount>>;
    const SplitCount none{};
    // Stump from the explain example: one ordered split of feature 2 at depth 0.
    EXPECT_EQ(split_counts_by_depth(forest_of({fixtures::stump(2, 0.5f, 2.0f, 1.0f, 3.0f)}, 3)),
              (Counts{{none, none}, {none, none}, {{1, 0}, none}}));

    // Tree a: equality split of feature 0 at the root, an ordered split of feature 1 and an
    // equality split of feature 1 below it. Tree b: ordered split of feature 1 at the root.
    const Tree a{{split(0, 1.0f, 1, 0.0f, true), split(1, 0.0f, 3, 0.0f),
                  split(1, 2.0f, 5, 0.0f, true), leaf(1.0f), leaf(2.0f), leaf(3.0f), leaf(4.0f)}};
    const Tree b = fixtures::stump(1, 0.0f, 0.0f, 1.0f, 2.0f);
    EXPECT_EQ(split_counts_by_depth(forest_of({a, b}, 3)),
              (Counts{{{1, 1}, none, none}, {{1, 0}, {2, 1}, none}, {none, none, none}}));

    EXPECT_EQ(split_counts_by_depth(forest_of({}, 2)), (Counts{{none}, {none}}));
}

}  // namespace
}  // namespace velmoraine

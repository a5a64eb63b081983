#include "file/from_batch.h"

#include <gtest/gtest.h>

#include <random>

#include "../support/arrow_arrays.h"
#include "../support/trees.h"
#include "classification/class_queries.h"
#include "forest/queries.h"

namespace velmoraine {
namespace {

using testing::batch;
using testing::doubles;

TEST(SliceRows, SixteenMebibytesOfFloatsPerSliceWithinBounds) {
    struct Case {
        std::size_t rows, features, outputs, expected;
    };
    const Case cases[] = {
        {5000, 10, 1, 5000},          // one slice of up to 381300 rows
        {1000000, 10, 1, 381300},     // 16777216 / 44
        {10000000, 0, 0, 4194304},    // at least one float per row
        {1000000, 4194304, 1, 1024},  // rounds down to 0, raised to 1024
        {10, 4194304, 1, 10},         // never more than the batch
        {1000000, 20, 4, 174762},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(slice_rows(c.rows, c.features, c.outputs), c.expected) << c.features;
    }
}

struct Fixture {
    Encoder encoder;
    std::shared_ptr<arrow::RecordBatch> batch;
};

// An encoder of two numeric columns x, y (one Value feature each) and a batch of `rows`.
Fixture fixture(std::size_t rows) {
    std::vector<std::optional<double>> x(rows), y(rows);
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> value(-2, 2);
    for (std::size_t r = 0; r < rows; ++r) {
        x[r] = value(gen);
        y[r] = value(gen);
    }
    auto b = batch({"x", "y"}, {doubles(x), doubles(y)});
    const std::vector<SavedValue> markers(2);
    Encoder encoder = Encoder::fit(*b, markers, 1, false, {}, {})->encoder;
    return {std::move(encoder), std::move(b)};
}

Forest regression_forest() {
    Forest forest;
    forest.n_features = 2;
    std::mt19937 gen(11);
    for (int t = 0; t < 5; ++t) {
        forest.trees.push_back(fixtures::random_tree(gen, 2, 6));
    }
    forest.feature_importances.assign(2, 0.0f);
    return forest;
}

TEST(PredictSlices, SlicesGiveTheWholeBatchsPredictions) {
    const Fixture f = fixture(2500);
    const Forest forest = regression_forest();
    const std::vector<SavedValue> markers(2);
    Result<FloatMatrix> whole = f.encoder.transform_arrow(*f.batch, markers);
    ASSERT_TRUE(whole);
    const auto expected =
        predict(forest, row_major_view(whole->values.data(), whole->rows, whole->cols));
    ASSERT_TRUE(expected);
    std::vector<std::size_t> seen;
    auto by_slices = predict_slices<float>(f.encoder, *f.batch, markers, 1024, 1,
                                           [&](const MatrixView<float>& x) {
                                               seen.push_back(x.rows);
                                               return predict(forest, x);
                                           });
    ASSERT_TRUE(by_slices);
    EXPECT_EQ(seen, (std::vector<std::size_t>{1024, 1024, 452}));
    EXPECT_EQ(*by_slices, *expected);
    EXPECT_EQ(*predict_encoded(forest, f.encoder, *f.batch, markers), *expected);
}

TEST(PredictSlices, FailuresNameTheRowOfTheWholeBatch) {
    const Fixture f = fixture(3000);
    std::vector<std::optional<double>> x(3000, 1.0);
    x[2100] = std::nullopt;
    const auto b =
        batch({"x", "y"}, {doubles(x), doubles(std::vector<std::optional<double>>(3000, 0.5))});
    const std::vector<SavedValue> markers(2);
    const auto result = predict_slices<float>(
        f.encoder, *b, markers, 1024, 1,
        [&](const MatrixView<float>& m) { return predict(regression_forest(), m); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "column \"x\" has a missing value at row 2100, but had none during training");
    EXPECT_EQ(
        predict_encoded(regression_forest(), f.encoder, *b->Slice(0, 0), markers).error().message,
        "X must contain at least one row");
}

TEST(PredictEncoded, ClassesAndProbabilitiesAsOnTheEncodedMatrix) {
    const Fixture f = fixture(3);
    ClassifierForest forest;
    forest.n_classes = 4;
    forest.n_features = 2;
    ClassTree tree;
    tree.n_classes = 4;
    tree.nodes = {fixtures::split(1, 0.0f, 1, 0.0f), fixtures::leaf_block(0),
                  fixtures::leaf_block(1)};
    tree.leaf_values = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.3f, 0.1f, 0.1f};
    forest.trees.push_back(tree);
    forest.feature_importances.assign(2, 0.0f);
    const std::vector<SavedValue> markers(2);
    Result<FloatMatrix> m = f.encoder.transform_arrow(*f.batch, markers);
    const MatrixView<float> x = row_major_view(m->values.data(), m->rows, m->cols);
    Result<std::vector<float>> proba = predict_proba_encoded(forest, f.encoder, *f.batch, markers);
    ASSERT_TRUE(proba) << proba.error().message;
    EXPECT_EQ(proba->size(), 12u);
    EXPECT_EQ(*proba, *predict_proba(forest, x));
    EXPECT_EQ(*predict_encoded(forest, f.encoder, *f.batch, markers), *predict(forest, x));
}

}  // namespace
}  // namespace velmoraine

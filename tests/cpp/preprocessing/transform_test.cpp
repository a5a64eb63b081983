#include "preprocessing/transform.h"

#include <gtest/gtest.h>

#include <limits>

#include <arrow/api.h>

#include "../support/arrow_arrays.h"

namespace velmoraine {
namespace {

using testing::batch;
using testing::doubles;
using testing::int64s;
using testing::strings;
using Arrays = std::vector<std::shared_ptr<arrow::Array>>;
using Floats = std::vector<float>;

struct Fitted {
    Encoder encoder;
    std::vector<std::uint32_t> codes;
};

Fitted fit(const std::shared_ptr<arrow::RecordBatch>& b, std::uint64_t max_dummy,
           bool allow_new_missing = false, std::vector<OneHotGroup> groups = {},
           std::vector<DateColumn> dates = {}) {
    const std::vector<SavedValue> markers(static_cast<std::size_t>(b->num_columns()));
    Result<EncoderFit> fitted =
        Encoder::fit(*b, markers, max_dummy, allow_new_missing, groups, dates);
    EXPECT_TRUE(fitted) << fitted.error().message;
    return {std::move(fitted->encoder), std::move(fitted->codes)};
}

Result<FloatMatrix> transform(const Encoder& encoder, const std::shared_ptr<arrow::RecordBatch>& b,
                              std::size_t first_row = 0) {
    const std::vector<SavedValue> markers(static_cast<std::size_t>(b->num_columns()));
    return encoder.transform_arrow(*b, markers, first_row);
}

// The matrix of a one-column batch named x.
Floats column_values(const Encoder& encoder, const std::shared_ptr<arrow::Array>& array) {
    Result<FloatMatrix> m = transform(encoder, batch({"x"}, {array}));
    EXPECT_TRUE(m) << m.error().message;
    return m ? m->values : Floats{};
}

TEST(Transform, BatchColumnsMustBeTheTrainingColumns) {
    const Encoder encoder = fit(batch({"a", "b"}, {doubles({1, 2}), doubles({3, 4})}), 1).encoder;
    const std::pair<std::shared_ptr<arrow::RecordBatch>, const char*> wrong[] = {
        {batch({"b", "a"}, {doubles({1}), doubles({3})}), ": column 0 is \"b\", expected \"a\""},
        {batch({"a", "c"}, {doubles({1}), doubles({3})}), ": missing \"b\"; extra \"c\""},
        {batch({"a"}, {doubles({1})}), ": missing \"b\""},
        {batch({"a", "b", "c"}, {doubles({1}), doubles({3}), doubles({3})}), ": extra \"c\""},
        {batch({"c", "d", "a"}, {doubles({1}), doubles({3}), doubles({3})}),
         ": missing \"b\"; extra \"c\", \"d\""},
        {batch({"a", "b", "b"}, {doubles({1}), doubles({3}), doubles({3})}),
         ": expected 2 columns, got 3"},
    };
    for (const auto& [b, difference] : wrong) {
        EXPECT_EQ(transform(encoder, b).error().message,
                  std::string("prediction columns must match training columns") + difference);
    }
}

TEST(Transform, NumbersAndCategoriesByTheSavedColumns) {
    struct Case {
        const char* name;
        std::shared_ptr<arrow::Array> training;
        std::uint64_t max_dummy;
        std::shared_ptr<arrow::Array> input;
        Floats expected;  // row-major
    };
    const Case cases[] = {
        {"unseen numbers as they are", doubles({1, 2, 3}), 1, doubles({2.5, 100}), {2.5f, 100}},
        {"dummies of an unseen number",
         doubles({1, 2, 3}),
         10,
         doubles({2.5, 2}),
         {0, 0, 0, 0, 1, 0}},
        {"numbers from text", doubles({1, 2, 3}), 1, strings({"2.5", "-1"}), {2.5f, -1}},
        {"booleans from text",
         testing::bools({true, false}),
         1,
         strings({"true", "False", "3", "false", "True", "TRUE", "FALSE"}),
         {1, 0, 3, 0, 1, 1, 0}},
        {"unseen categories half-way",
         strings({"a", "c"}),
         1,
         strings({"a", "c", "b", "0", "d"}),
         {0, 1, 0.5f, -0.5f, 1.5f}},
        {"an unseen category has no dummy",
         strings({"a", "c", "e"}),
         10,
         strings({"c", "d"}),
         {0, 1, 0, 0, 0, 0}},
        {"integers written as categories", strings({"1", "x"}), 1, int64s({1, 2}), {0, 0.5f}},
        {"floats written as categories",
         strings({"0", "2.5", "x"}),
         1,
         doubles({2.5, -0.0, 7}),
         {1, 0, 1.5f}},
        {"large numbers written as categories",
         strings({"12345000000000000000000", "x"}),
         1,
         doubles({1.2345e22, 1.2345e-22}),
         {0, -0.5f}},
        {"dictionary categories",
         strings({"u", "w"}),
         1,
         testing::dictionary({1, 0, 1}, strings({"u", "v"})),
         {0.5f, 0, 0.5f}},
    };
    for (const Case& c : cases) {
        const Encoder encoder = fit(batch({"x"}, {c.training}), c.max_dummy).encoder;
        EXPECT_EQ(column_values(encoder, c.input), c.expected) << c.name;
    }
}

TEST(Transform, MissingValuesFollowTheTrainingColumn) {
    const auto training = batch({"x"}, {doubles({1, 2, 3})});
    const std::shared_ptr<arrow::Array> with_null = doubles({3, std::nullopt, 1});
    const Encoder strict = fit(training, 1, false).encoder;
    EXPECT_EQ(transform(strict, batch({"x"}, {with_null})).error().message,
              "column \"x\" has a missing value at row 1, but had none during training");
    EXPECT_EQ(transform(strict, batch({"x"}, {strings({"1", std::nullopt})}), 700).error().message,
              "column \"x\" has a missing value at row 701, but had none during training");
    // Allowed: the training median, and no indicator column.
    EXPECT_EQ(column_values(fit(training, 1, true).encoder, with_null), (Floats{3, 2, 1}));
    // A column that had missing values: fill value plus its indicator.
    const Encoder had_missing = fit(batch({"x"}, {doubles({1, std::nullopt, 5, 7})}), 1).encoder;
    EXPECT_EQ(column_values(had_missing, with_null), (Floats{3, 0, 5, 1, 1, 0}));
    const Encoder categorical = fit(batch({"x"}, {strings({"a", std::nullopt, "b"})}), 1).encoder;
    EXPECT_EQ(column_values(categorical, strings({std::nullopt, "z"})), (Floats{1, 1, 1.5f, 0}));
}

TEST(Transform, RefusesValuesANumericColumnCannotTake) {
    const Encoder encoder = fit(batch({"x"}, {doubles({1, 2, 3})}), 1).encoder;
    const std::pair<std::shared_ptr<arrow::Array>, const char*> cases[] = {
        {strings({"1", "abc"}), "column \"x\" was numeric during training but row 1 holds \"abc\""},
        {strings({"TRUE", "2", "tRuE"}),
         "column \"x\" was numeric during training but row 2 holds \"tRuE\""},
        {strings({"true", "inf"}),
         "column \"x\" contains a non-finite numeric value: row 1 holds \"inf\""},
        {strings({"1", "-inf"}),
         "column \"x\" contains a non-finite numeric value: row 1 holds \"-inf\""},
        {doubles({1, std::numeric_limits<double>::quiet_NaN()}),
         "column \"x\" contains a non-finite numeric value: row 1 holds NaN"},
        {testing::make_array<arrow::BinaryBuilder, std::string>(arrow::binary(), {"1"}),
         "unsupported Arrow column type binary"},
    };
    for (const auto& [array, message] : cases) {
        const Result<FloatMatrix> m = transform(encoder, batch({"x"}, {array}));
        ASSERT_FALSE(m) << message;
        EXPECT_EQ(m.error().message, message);
    }
}

TEST(Transform, RefusalsNameTheRowCountedFromTheBatchsFirst) {
    const Encoder encoder = fit(batch({"x"}, {doubles({1, 2, 3})}), 1).encoder;
    EXPECT_EQ(transform(encoder, batch({"x"}, {strings({"1", "a\"b"})}), 700).error().message,
              "column \"x\" was numeric during training but row 701 holds \"a\\\"b\"");
    EXPECT_EQ(transform(encoder, batch({"x"}, {strings({"inf"})}), 700).error().message,
              "column \"x\" contains a non-finite numeric value: row 700 holds \"inf\"");
}

// The missing texts read as missing at transform as they did in fitting, in text columns of
// numeric and categorical columns alike; a model whose categories hold one of them (fitted
// with a kind 0 marker, or before those texts were missing) keeps reading it as its category.
TEST(Transform, MissingTextsAreMissingAsInFitting) {
    const auto with_markers = [](const Encoder& encoder, const std::shared_ptr<arrow::Array>& array,
                                 SavedValue marker) -> Floats {
        const std::vector<SavedValue> markers = {marker};
        Result<FloatMatrix> m = encoder.transform_arrow(*batch({"x"}, {array}), markers);
        EXPECT_TRUE(m) << m.error().message;
        return m ? m->values : Floats{};
    };
    const SavedValue usual{5, ""};
    const auto fitted = [](const std::shared_ptr<arrow::Array>& array, SavedValue marker,
                           std::uint64_t max_dummy, bool allow_new_missing) {
        const std::vector<SavedValue> markers = {marker};
        Result<EncoderFit> f =
            Encoder::fit(*batch({"x"}, {array}), markers, max_dummy, allow_new_missing, {}, {});
        EXPECT_TRUE(f) << f.error().message;
        return std::move(f->encoder);
    };
    // Categories a, b with a missing value ("NA"): fill b, then dummy b and the indicator.
    const Encoder categorical = fitted(strings({"a", "NA", "b"}), usual, 10, false);
    EXPECT_EQ(std::get<values::Categories>(categorical.columns[0].values).levels,
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(with_markers(categorical, strings({"NA", "a", "None"}), usual),
              (Floats{1, 1, 0, 0, 1, 1}));
    // Numbers 1, 3 with a missing value: "NA" and "nan" take the fill 3 and the indicator.
    const Encoder numeric = fitted(doubles({1, std::nullopt, 3}), usual, 1, false);
    EXPECT_EQ(with_markers(numeric, strings({"2", "NA", "nan"}), usual),
              (Floats{2, 0, 3, 1, 3, 1}));
    // A declared marker adds to the blank field.
    EXPECT_EQ(with_markers(numeric, strings({"", "-1", "1"}), {3, "-1"}),
              (Floats{3, 1, 3, 1, 1, 0}));
    // Categories "NA", "a": "NA" stays its category, "N/A" is missing and takes the fill "a".
    const Encoder legacy = fitted(strings({"a", "NA"}), {0, ""}, 1, true);
    EXPECT_EQ(with_markers(legacy, strings({"NA", "a", "N/A"}), usual), (Floats{0, 1, 1}));
}

TEST(Transform, DatePartsTakeTheFillForMissingDatesWhereNewMissingValuesAreAllowed) {
    const auto training =
        batch({"n", "d"}, {doubles({1, 2}), strings({"2021-01-04", "2021-03-04"})});
    const Encoder encoder = fit(training, 1, true, {}, {{1, "%Y-%m-%d"}}).encoder;
    const auto input =
        batch({"n", "d"}, {doubles({1, 2, 1}), strings({"2021-02-04", "", std::nullopt})});
    Result<FloatMatrix> m = transform(encoder, input);
    ASSERT_TRUE(m) << m.error().message;
    // n, then the parts with two levels: Month (2021-03-04 is the median) and so on.
    EXPECT_EQ(m->rows, 3u);
    const std::size_t month = 1;  // n is feature 0, the Month part feature 1
    EXPECT_EQ(encoder.encoded_to_raw[month], 2u);
    EXPECT_EQ(m->values[month], 2.0f);
    EXPECT_EQ(m->values[m->cols + month], 3.0f);
    EXPECT_EQ(m->values[2 * m->cols + month], 3.0f);
}

TEST(Transform, OneHotGroupsAreCollapsedEvenWithoutFeatures) {
    const auto training =
        batch({"r", "g", "b"}, {doubles({1, 1}), doubles({0, 0}), doubles({0, 0})});
    const Encoder single = fit(training, 10, false, {{"color", {0, 1, 2}}}).encoder;
    EXPECT_TRUE(single.encoded_to_raw.empty());
    const auto none_active =
        batch({"r", "g", "b"}, {doubles({1, 0}), doubles({0, 0}), doubles({0, 0})});
    EXPECT_EQ(transform(single, none_active).error().message,
              "one-hot group \"color\" has no active category at row 1");

    const auto two = batch({"r", "g", "b"}, {doubles({1, 0}), doubles({0, 0}), doubles({0, 1})});
    const Encoder encoder = fit(two, 1, false, {{"color", {0, 1, 2}}}).encoder;
    // Categories b, r; g was never active and falls between them.
    const auto input =
        batch({"r", "g", "b"}, {doubles({0, 1, 0}), doubles({1, 0, 0}), doubles({0, 0, 1})});
    Result<FloatMatrix> m = transform(encoder, input);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->values, (Floats{0.5f, 1, 0}));
}

TEST(Transform, ShapesAtTheEdges) {
    const Encoder encoder =
        fit(batch({"x", "s"}, {doubles({1, 2}), strings({"a", "b"})}), 1).encoder;
    const auto empty = batch({"x", "s"}, {doubles({}), strings({})});
    EXPECT_EQ(transform(encoder, empty).error().message, "X must contain at least one row");

    const Encoder featureless =
        fit(batch({"x", "s"}, {doubles({1, 1}), strings({std::nullopt, std::nullopt})}), 1).encoder;
    Result<FloatMatrix> m =
        transform(featureless, batch({"x", "s"}, {doubles({4, 5, 6}), strings({"q", "r", "t"})}));
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->rows, 3u);
    EXPECT_EQ(m->cols, 0u);
}

// On the training batch itself, every native value lies on the side of every cutoff that
// its training code does: code < t exactly when value <= cutoff t.
TEST(Transform, TrainingRowsKeepTheirSideOfEveryCutoff) {
    const auto b = batch(
        {"n", "m", "s", "d", "r", "g", "when"},
        {doubles({3, -1, 2.5, 3, 0, 7, -1, 10}),
         doubles({1, std::nullopt, 1, 2, 2, std::nullopt, 5, 1}),
         strings({"b", "a", std::nullopt, "c", "b", "B", "a", "zz"}),
         testing::dictionary({0, 1, 2, std::nullopt, 1, 0, 0, 2}, strings({"u", "v", "w"})),
         doubles({1, 0, 0, 1, 0, 1, 1, 0}), doubles({0, 1, 1, 0, 1, 0, 0, 1}),
         strings({"2021-01-01 10:00", "2020-12-31 23:59", "", "2021-06-30 00:00",
                  "2021-01-01 10:00", std::nullopt, "2024-02-29 12:30", "2021-03-04 08:15"})});
    for (const std::uint64_t max_dummy : {1u, 3u, 100u}) {
        const Fitted fitted = fit(b, max_dummy, false, {{"grp", {4, 5}}}, {{6, "%Y-%m-%d %H:%M"}});
        const Encoder& e = fitted.encoder;
        Result<FloatMatrix> m = transform(e, b);
        ASSERT_TRUE(m) << m.error().message;
        const std::size_t n = e.encoded_to_raw.size();
        ASSERT_EQ(m->cols, n);
        for (std::size_t f = 0; f < n; ++f) {
            for (std::size_t t = 1; t < e.cutoff_offsets[f + 1] - e.cutoff_offsets[f]; ++t) {
                const float cutoff = e.cutoff_values[e.cutoff_offsets[f] + t];
                for (std::size_t r = 0; r < m->rows; ++r) {
                    EXPECT_EQ(fitted.codes[r * n + f] < t, m->values[r * n + f] <= cutoff)
                        << "feature " << f << " row " << r << " cutoff " << t;
                }
            }
        }
    }
}

}  // namespace
}  // namespace velmoraine

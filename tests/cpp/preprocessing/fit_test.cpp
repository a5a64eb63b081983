#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <type_traits>

#include <arrow/api.h>

#include "../support/arrow_arrays.h"
#include "../support/random_values.h"
#include "common/parallel.h"
#include "preprocessing/direct_numeric.h"
#include "preprocessing/encoder.h"
#include "preprocessing/finish.h"
#include "preprocessing/numeric_fit.h"

namespace velmoraine {
namespace {

using testing::batch;
using testing::doubles;
using testing::int64s;
using testing::strings;
using Arrays = std::vector<std::shared_ptr<arrow::Array>>;

constexpr std::size_t bin_rows = bin_sample_rows;

struct FitArgs {
    std::shared_ptr<arrow::RecordBatch> batch;
    std::vector<SavedValue> markers;
    std::uint64_t max_dummy = 10;
    std::vector<OneHotGroup> groups;
    std::vector<DateColumn> dates;
    std::optional<std::uint64_t> max_levels;
};

Result<EncoderFit> fit(const FitArgs& a) {
    return Encoder::fit(*a.batch, a.markers, a.max_dummy, true, a.groups, a.dates, a.max_levels);
}

// Three columns a, b, c of three rows each, no markers.
FitArgs three_columns() {
    return {batch({"a", "b", "c"}, {doubles({1, 0, 1}), doubles({0, 1, 0}), doubles({3, 4, 5})}),
            std::vector<SavedValue>(3),
            10,
            {},
            {},
            {}};
}

TEST(EncoderFit, ChecksInTheirOrder) {
    struct Case {
        const char* name;
        FitArgs args;
        const char* message;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, auto change, const char* message) {
        FitArgs args = three_columns();
        change(args);
        cases.push_back({name, std::move(args), message});
    };
    const auto binary =
        testing::make_array<arrow::BinaryBuilder, std::string>(arrow::binary(), {"x", "y", "z"});
    add(
        "marker count before reading",
        [&](FitArgs& a) {
            a.batch = batch({"a", "b", "c", "d"},
                            {doubles({1, 0, 1}), doubles({0, 1, 0}), doubles({3, 4, 5}), binary});
        },
        "missing_values must have one value per column");
    add(
        "unsupported type before max_dummy_cardinality",
        [&](FitArgs& a) {
            a.batch = batch({"a", "b", "c"}, {doubles({1, 0, 1}), binary, doubles({3, 4, 5})});
            a.max_dummy = 0;
        },
        "unsupported Arrow column type binary");
    add(
        "max_dummy_cardinality", [](FitArgs& a) { a.max_dummy = 0; },
        "max_dummy_cardinality must be a positive integer");
    add(
        "max_dummy_cardinality before max_levels",
        [](FitArgs& a) {
            a.max_dummy = 0;
            a.max_levels = 1;
        },
        "max_dummy_cardinality must be a positive integer");
    add("max_levels", [](FitArgs& a) { a.max_levels = 1; }, "max_levels must be at least 2");
    add(
        "no rows", [](FitArgs& a) { a.batch = a.batch->Slice(3); },
        "X must contain at least one row");
    add(
        "date out of range",
        [](FitArgs& a) {
            a.dates = {{7, "%Y"}};
            a.groups = {{"g", {0}}};
        },
        "date column is out of range");
    add(
        "empty date format", [](FitArgs& a) { a.dates = {{0, ""}}; },
        "date column \"a\" must have a non-empty format");
    add(
        "group after dates", [](FitArgs& a) { a.groups = {{"g", {0}}}; },
        "one-hot group \"g\" must contain at least two columns");
    add(
        "grouped date column",
        [](FitArgs& a) {
            a.groups = {{"g", {0, 1}}};
            a.dates = {{1, "%Y"}};
        },
        "column \"b\" cannot be both grouped and expanded as a date");
    add(
        "group named like an input", [](FitArgs& a) { a.groups = {{"c", {0, 1}}}; },
        "one-hot group and feature names must be unique");
    add(
        "date declared twice", [](FitArgs& a) { a.dates = {{2, "%Y"}, {2, "%Y"}}; },
        "one-hot group and feature names must be unique");
    add(
        "date part named like an input",
        [](FitArgs& a) {
            a.batch = batch({"cYear", "b", "c"},
                            {doubles({1, 0, 1}), doubles({0, 1, 0}), doubles({3, 4, 5})});
            a.dates = {{2, "%Y"}};
        },
        "one-hot group and feature names must be unique");
    add(
        "collapse failure", [](FitArgs& a) { a.groups = {{"g", {0, 2}}}; },
        "one-hot group \"g\" has a value other than 0 or 1 at row 0 in column \"c\": 3");
    add(
        "non-finite number",
        [](FitArgs& a) {
            a.batch = batch({"a", "b", "c"},
                            {doubles({1, 0, 1}), doubles({0, INFINITY, 0}), doubles({3, 4, 5})});
        },
        "column \"b\" contains a non-finite numeric value: row 1 holds inf");
    for (const Case& c : cases) {
        const Result<EncoderFit> result = fit(c.args);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
    }
}

Column column(std::string name, Values values, bool integral, std::optional<float> fill_value,
              std::optional<std::string> fill_category, bool has_missing,
              std::vector<FeatureKind> features) {
    return {std::move(name),          std::move(values), integral,           fill_value,
            std::move(fill_category), has_missing,       std::move(features)};
}

TEST(EncoderFit, FitsAMixedBatch) {
    const auto dictionary = testing::dictionary({0, 1, 0, 1}, strings({"x", "y"}));
    FitArgs args{
        batch({"n", "r", "t", "s", "g", "d", "all"},
              {doubles({5, std::nullopt, 7, 9}), int64s({1, 0, 0, 1}), strings({"b", "a", "", "b"}),
               strings({"1", "2", "3", "2"}), testing::bools({false, true, true, false}),
               dictionary, doubles({std::nullopt, std::nullopt, std::nullopt, std::nullopt})}),
        std::vector<SavedValue>(7),
        2,
        {{"color", {1, 4}}},
        {},
        {}};
    const Result<EncoderFit> result = fit(args);
    ASSERT_TRUE(result) << result.error().message;

    Encoder expected;
    expected.input_names = {"n", "r", "t", "s", "g", "d", "all"};
    expected.inputs = {input::Direct{0}, input::Direct{2}, input::Direct{3},
                       input::Direct{5}, input::Direct{6}, input::OneHot{{1, 4}, {"r", "g"}}};
    expected.allow_new_missing = true;
    expected.columns = {
        column("n", values::Numeric{{5, 7, 9}}, true, 7.0f, std::nullopt, true,
               {feature::Value{}, feature::MissingIndicator{}}),
        column("t", values::Categories{{"a", "b"}}, false, std::nullopt, "b", true,
               {feature::Dummy{1}, feature::MissingIndicator{}}),
        column("s", values::Numeric{{1, 2, 3}}, true, 2.0f, std::nullopt, false,
               {feature::Value{}}),
        column("d", values::Categories{{"x", "y"}}, false, std::nullopt, "y", false,
               {feature::Dummy{1}}),
        column("all", values::Categories{}, false, std::nullopt, std::nullopt, true, {}),
        column("color", values::Categories{{"g", "r"}}, false, std::nullopt, "r", false,
               {feature::Dummy{1}}),
    };
    expected.cutoff_values = {5, 5, 7, 0, 0, 0, 0, 0, 0, 1, 1, 2, 0, 0, 0, 0};
    expected.cutoff_offsets = {0, 3, 5, 7, 9, 12, 14, 16};
    expected.encoded_to_raw = {0, 0, 1, 1, 2, 3, 5};
    expected.feature_group_ids = {0, 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(result->encoder, expected);
    EXPECT_EQ(result->rows, 4u);
    EXPECT_EQ(result->features, 7u);
    // The empty text is missing (marker kind 0) and takes the median "b".
    EXPECT_EQ(result->codes, (std::vector<std::uint32_t>{0, 0, 1, 0, 0, 0, 1,  //
                                                         1, 1, 0, 0, 1, 1, 0,  //
                                                         1, 0, 1, 1, 2, 0, 0,  //
                                                         2, 0, 1, 0, 1, 1, 1}));
}

TEST(EncoderFit, SmallShapes) {
    const Result<EncoderFit> two_values = Encoder::fit(
        *batch({"x"}, {doubles({1, 2, 1})}), std::vector<SavedValue>(1), 1, false, {}, {});
    ASSERT_TRUE(two_values);
    EXPECT_EQ(two_values->rows, 3u);
    EXPECT_EQ(two_values->features, 1u);
    EXPECT_EQ(two_values->encoder.cutoff_offsets, (std::vector<std::uint64_t>{0, 2}));

    const Result<EncoderFit> all_missing =
        Encoder::fit(*batch({"x"}, {doubles({std::nullopt, std::nullopt, std::nullopt})}),
                     std::vector<SavedValue>(1), 1, false, {}, {});
    ASSERT_TRUE(all_missing);
    EXPECT_EQ(all_missing->rows, 3u);
    EXPECT_EQ(all_missing->features, 0u);
    EXPECT_TRUE(all_missing->codes.empty());
    EXPECT_EQ(all_missing->encoder.columns.size(), 1u);
    EXPECT_EQ(all_missing->encoder.cutoff_offsets, (std::vector<std::uint64_t>{0}));

    const Result<EncoderFit> grouped =
        Encoder::fit(*batch({"a", "b", "c", "d"},
                            {doubles({1, 0}), doubles({0, 1}), doubles({0, 1}), doubles({1, 0})}),
                     std::vector<SavedValue>(4), 5, false,
                     std::vector<OneHotGroup>{{"second", {3, 2}}, {"first", {1, 0}}}, {});
    ASSERT_TRUE(grouped);
    ASSERT_EQ(grouped->encoder.columns.size(), 2u);
    EXPECT_EQ(grouped->encoder.columns[0].name, "second");
    EXPECT_EQ(grouped->encoder.columns[1].name, "first");
    EXPECT_EQ(grouped->encoder.inputs[0], InputColumn(input::OneHot{{3, 2}, {"d", "c"}}));
}

// For every feature and cut t: a row's code is below t exactly when its native value is at
// most cutoff t, the promise the forests rely on.
void expect_codes_agree_with_cutoffs(const std::vector<std::optional<double>>& values,
                                     std::uint64_t max_dummy,
                                     std::optional<std::uint64_t> max_levels) {
    const Result<EncoderFit> result =
        Encoder::fit(*batch({"x"}, {doubles(values)}), std::vector<SavedValue>(1), max_dummy, false,
                     {}, {}, max_levels);
    ASSERT_TRUE(result);
    const Encoder& e = result->encoder;
    const Column& c = e.columns[0];
    const auto& levels = std::get<values::Numeric>(c.values).levels;
    for (std::size_t f = 0; f < result->features; ++f) {
        const std::size_t begin = e.cutoff_offsets[f];
        const std::size_t count = e.cutoff_offsets[f + 1] - begin;
        for (std::size_t r = 0; r < values.size(); ++r) {
            const float number = values[r] ? static_cast<float>(*values[r]) : *c.fill_value;
            float native = 0.0f;
            if (std::holds_alternative<feature::Value>(c.features[f])) {
                native = number;
            } else if (const auto* dummy = std::get_if<feature::Dummy>(&c.features[f])) {
                native = number == levels[dummy->level] ? 1.0f : 0.0f;
            } else {
                native = values[r] ? 0.0f : 1.0f;
            }
            const std::uint32_t code = result->codes[r * result->features + f];
            for (std::size_t t = 1; t < count; ++t) {
                ASSERT_EQ(code < t, native <= e.cutoff_values[begin + t])
                    << "feature " << f << " row " << r << " cut " << t;
            }
        }
    }
}

TEST(EncoderFit, CodesAgreeWithNativeCutoffs) {
    std::mt19937 random(7);
    std::vector<std::optional<double>> values;
    for (int r = 0; r < 300; ++r) {
        const int pick = static_cast<int>(random() % 12);
        values.push_back(pick == 0   ? std::nullopt
                         : pick == 1 ? std::optional<double>(-0.0)
                         : pick == 2 ? std::optional<double>(0.0)
                                     : std::optional<double>(static_cast<int>(random() % 9) - 4));
    }
    for (const std::uint64_t max_dummy : {1u, 20u}) {
        expect_codes_agree_with_cutoffs(values, max_dummy, std::nullopt);
    }
}

// Binned levels keep the promise too: on a small column (bins from the sorted column), on
// one past the sample size (bins from the sample, topped by the column's maximum), with
// fewer levels than max_dummy_cardinality (still one Value feature), and with missing rows.
TEST(EncoderFit, BinnedCodesAgreeWithNativeCutoffs) {
    std::mt19937 random(5);
    std::normal_distribution<double> normal(0.0, 1.0);
    auto column = [&](std::size_t rows) {
        std::vector<std::optional<double>> values;
        for (std::size_t r = 0; r < rows; ++r) {
            const int pick = static_cast<int>(random() % 20);
            values.push_back(pick == 0   ? std::nullopt
                             : pick == 1 ? std::optional<double>(random() % 2 == 0 ? -0.0 : 0.0)
                                         : std::optional<double>(normal(random)));
        }
        return values;
    };
    const std::vector<std::optional<double>> small = column(3000);
    const std::vector<std::optional<double>> large = column(bin_rows + 1000);
    for (const std::uint64_t max_levels : {2u, 7u, 64u}) {
        for (const std::uint64_t max_dummy : {1u, 100u}) {
            expect_codes_agree_with_cutoffs(small, max_dummy, max_levels);
            expect_codes_agree_with_cutoffs(large, max_dummy, max_levels);
        }
    }
}

TEST(EncoderFit, SlicedBatchesAndThreadCountsGiveTheSameEncoder) {
    const Arrays arrays = {doubles({std::nullopt, 1, 2, std::nullopt, 3, 9, std::nullopt}),
                           strings({"z", std::nullopt, "a", "b", "", "a", "q"}),
                           testing::dictionary({std::nullopt, 0, 1, 2, 0, std::nullopt, 1},
                                               strings({"u", "v", std::nullopt}))};
    const auto whole = batch({"x", "y", "z"}, arrays);
    const auto sliced = whole->Slice(1, 5);
    const auto direct =
        batch({"x", "y", "z"},
              {doubles({1, 2, std::nullopt, 3, 9}), strings({std::nullopt, "a", "b", "", "a"}),
               testing::dictionary({0, 1, 2, 0, std::nullopt}, strings({"u", "v", std::nullopt}))});
    const std::vector<SavedValue> markers = {{0, ""}, {0, ""}, {5, "v"}};
    const auto from_slice = Encoder::fit(*sliced, markers, 2, false, {}, {});
    const auto from_direct = Encoder::fit(*direct, markers, 2, false, {}, {});
    const auto one_thread =
        with_thread_limit(1, [&] { return Encoder::fit(*sliced, markers, 2, false, {}, {}); });
    ASSERT_TRUE(from_slice && from_direct && one_thread);
    EXPECT_EQ(from_slice->encoder, from_direct->encoder);
    EXPECT_EQ(from_slice->codes, from_direct->codes);
    EXPECT_EQ(one_thread->encoder, from_slice->encoder);
    EXPECT_EQ(one_thread->codes, from_slice->codes);
}

// Many rows under a level bound: plain numeric columns coded straight into the matrix (one
// sliced, one of few integers, one of Booleans) beside a text column and one the sample
// cannot decide. The codes are the same in a buffer and in the vector, on one thread or
// many, and from the batch or the same rows sliced out of a larger one.
TEST(EncoderFit, ManyRowsGiveTheSameCodesInABufferAndOnOneThread) {
    const std::size_t rows = bin_rows * 2 + 5;
    std::mt19937 random(3);
    std::normal_distribution<double> normal;
    std::vector<std::optional<double>> numbers(rows + 1);
    std::vector<std::optional<std::int64_t>> few(rows);
    std::vector<std::optional<bool>> truths(rows);
    std::vector<std::optional<std::string>> texts(rows);
    std::vector<std::optional<double>> undecided(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        numbers[r + 1] = r % 13 == 0 ? std::nullopt : std::optional(normal(random));
        few[r] = static_cast<std::int64_t>(random() % 6);
        truths[r] = r % 7 == 0 ? std::nullopt : std::optional(random() % 2 == 0);
        texts[r] = std::string(1, static_cast<char>('a' + random() % 4));
        undecided[r] = r == 1 ? 99.0 : static_cast<double>(r % 3);
    }
    const std::shared_ptr<arrow::Array> shifted = doubles(numbers);
    const auto data =
        batch({"x", "k", "t", "s", "u"}, {shifted->Slice(1), int64s(few), testing::bools(truths),
                                          strings(texts), doubles(undecided)});
    const std::vector<SavedValue> markers(5);
    auto fit_with = [&](bool in_buffer) {
        return Encoder::fit(*data, markers, 4, false, {}, {}, 64, in_buffer);
    };
    const Result<EncoderFit> in_vector = fit_with(false);
    const Result<EncoderFit> in_buffer = fit_with(true);
    const Result<EncoderFit> one_thread = with_thread_limit(1, [&] { return fit_with(true); });
    ASSERT_TRUE(in_vector && in_buffer && one_thread);
    EXPECT_TRUE(in_buffer->codes.empty());
    const std::size_t n = in_vector->codes.size();
    ASSERT_EQ(n, rows * in_vector->features);
    EXPECT_EQ(std::vector(in_buffer->code_buffer.get(), in_buffer->code_buffer.get() + n),
              in_vector->codes);
    EXPECT_EQ(std::vector(one_thread->code_buffer.get(), one_thread->code_buffer.get() + n),
              in_vector->codes);
    EXPECT_EQ(in_buffer->encoder, in_vector->encoder);
    EXPECT_EQ(one_thread->encoder, in_vector->encoder);
    const Result<EncoderFit> copied =
        Encoder::fit(*batch({"x", "k", "t", "s", "u"},
                            {doubles(std::vector(numbers.begin() + 1, numbers.end())), int64s(few),
                             testing::bools(truths), strings(texts), doubles(undecided)}),
                     markers, 4, false, {}, {}, 64);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->codes, in_vector->codes);
}

// The columns of a matrix as a record batch, NaN as null.
template <class T>
std::shared_ptr<arrow::RecordBatch> matrix_batch(const MatrixView<T>& view,
                                                 const std::vector<std::string>& names) {
    Arrays columns;
    for (std::size_t c = 0; c < view.cols; ++c) {
        std::vector<std::optional<T>> values(view.rows);
        for (std::size_t r = 0; r < view.rows; ++r) {
            values[r] = std::isnan(view(r, c)) ? std::nullopt : std::optional<T>(view(r, c));
        }
        if constexpr (std::is_same_v<T, float>) {
            columns.push_back(testing::floats(values));
        } else {
            columns.push_back(doubles(values));
        }
    }
    return batch(names, columns);
}

TEST(EncoderFit, AMatrixFitsAsItsRecordBatch) {
    // Rows of 4 values with NaN, -0.0 and 0.0, repeats, infinity-free; some are -999, which
    // the second column's marker makes missing. Stored twice over, to read every other row.
    const std::size_t rows = bin_rows + 300;
    std::vector<double> values(rows * 2 * 4);
    std::mt19937 random(5);
    std::normal_distribution<double> normal;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::size_t r = i / 4;
        const std::size_t c = i % 4;
        values[i] = c == 0 && r % 5 == 0   ? std::nan("")
                    : c == 1 && r % 9 == 1 ? -999.0
                    : c == 2               ? (r % 2 == 0 ? -0.0 : 0.0) + static_cast<double>(r % 3)
                                           : std::round(normal(random) * 500) / 10;
    }
    const std::vector<std::string> names{"a", "b", "c", "d"};
    const std::vector<SavedValue> markers{{}, {3, "-999"}, {}, {5, ""}};
    const auto check = [&]<class T>(const char* layout, const MatrixView<T>& view) {
        for (const std::optional<std::uint64_t> levels : {std::optional<std::uint64_t>(), {16}}) {
            SCOPED_TRACE(std::string(layout) + (levels ? " binned" : " exact"));
            const Result<EncoderFit> expected =
                Encoder::fit(*matrix_batch(view, names), markers, 3, false, {}, {}, levels);
            const Result<EncoderFit> read =
                Encoder::fit_matrix(view, names, markers, 3, false, levels);
            ASSERT_TRUE(expected && read);
            EXPECT_EQ(read->encoder, expected->encoder);
            EXPECT_EQ(read->codes, expected->codes);
        }
    };
    check("row-major", MatrixView<double>{values.data(), rows, 4, 4, 1});
    check("every other row", MatrixView<double>{values.data(), rows, 4, 8, 1});
    check("column-major",
          MatrixView<double>{values.data(), rows, 4, 1, static_cast<std::ptrdiff_t>(rows)});
    check("columns reversed", MatrixView<double>{values.data() + 3, rows, 4, 4, -1});
    check("one row", MatrixView<double>{values.data() + 4, 1, 4, 4, 1});
    check("few rows", MatrixView<double>{values.data(), 300, 4, 4, 1});
    const std::vector<float> narrow(values.begin(), values.end());
    check("floats", MatrixView<float>{narrow.data(), rows, 4, 8, 1});
}

TEST(EncoderFit, AMatrixFailsAsItsRecordBatch) {
    std::vector<double> values{1, 2, 3, std::numeric_limits<double>::infinity(), 5, 6};
    const MatrixView<double> view{values.data(), 3, 2, 2, 1};
    const std::vector<std::string> names{"a", "b"};
    const std::vector<SavedValue> two(2);
    struct Case {
        MatrixView<double> view;
        std::vector<SavedValue> markers;
        std::uint64_t max_dummy;
        std::optional<std::uint64_t> levels;
    };
    const std::vector<Case> cases{
        {view, two, 3, {}}, {view, std::vector<SavedValue>(1), 3, {}}, {view, two, 0, {}},
        {view, two, 3, 1},  {{values.data(), 0, 2, 2, 1}, two, 3, {}},
    };
    for (const Case& c : cases) {
        const Result<EncoderFit> expected = Encoder::fit(*matrix_batch(c.view, names), c.markers,
                                                         c.max_dummy, false, {}, {}, c.levels);
        const Result<EncoderFit> read =
            Encoder::fit_matrix(c.view, names, c.markers, c.max_dummy, false, c.levels);
        ASSERT_FALSE(expected);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, expected.error().message);
    }
    EXPECT_EQ(
        Encoder::fit_matrix(view, std::vector<std::string>{"a"}, two, 3, false).error().message,
        "X must have one column name per column");
    EXPECT_EQ(Encoder::fit_matrix(view, std::vector<std::string>{"a", "a"}, two, 3, false)
                  .error()
                  .message,
              "one-hot group and feature names must be unique");
}

TEST(EncoderFit, ExpandsADateColumnIntoSixteenNumericParts) {
    const auto b = batch({"x", "saledate"},
                         {doubles({1, 2, 3}), strings({"2021-03-04", std::nullopt, "2021-12-31"})});
    const std::vector<SavedValue> markers(2);
    const std::vector<DateColumn> dates{{1, "%Y-%m-%d"}};
    Result<EncoderFit> fitted = Encoder::fit(*b, markers, 1, false, {}, dates);
    ASSERT_TRUE(fitted) << fitted.error().message;
    const Encoder& encoder = fitted->encoder;
    ASSERT_EQ(encoder.columns.size(), 17u);
    EXPECT_EQ(encoder.columns[1].name, "saleYear");
    EXPECT_EQ(encoder.columns[16].name, "saleElapsed");
    EXPECT_EQ(encoder.inputs[16], InputColumn(input::DatePart{1, "%Y-%m-%d", 15}));
    // A missing date, filled with the median part value.
    const Column& month = encoder.columns[2];
    EXPECT_EQ(std::get<values::Numeric>(month.values).levels, (std::vector<float>{3, 12}));
    EXPECT_TRUE(month.has_missing);
    EXPECT_EQ(month.fill_value, 12.0f);
    EXPECT_EQ(month.features,
              (std::vector<FeatureKind>{feature::Value{}, feature::MissingIndicator{}}));
    // Both parsed dates fall in 2021: one level, so only the missing indicator.
    EXPECT_TRUE(encoder.columns[1].features ==
                std::vector<FeatureKind>{feature::MissingIndicator{}});

    // Parts of a column without a present text are all missing, with no features at all.
    const auto old = batch({"x", "d"}, {doubles({1, 2}), strings({std::nullopt, std::nullopt})});
    Result<EncoderFit> all_missing = Encoder::fit(*old, markers, 1, false, {}, dates);
    ASSERT_TRUE(all_missing);
    EXPECT_EQ(all_missing->features, 1u);
    EXPECT_TRUE(all_missing->encoder.columns[1].has_missing);
}

// A large column is coded without a pass over its rows first when its sample holds no
// missing row; what only the other rows show (a missing row, the largest value, a fraction,
// a value that is not finite) comes out as the column read into memory and fitted gives it,
// from a record batch and from a row-major matrix alike.
TEST(EncoderFit, WhatTheSampleMissesComesOutAsTheFitInMemory) {
    // The sample takes rows 0, 2, 4, ...: row 1001 is never in it.
    const std::size_t rows = bin_rows * 2 + 17;
    constexpr std::size_t unsampled = 1001;
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> noise = testing::normal_values(rows, 9);
    struct Case {
        const char* name;
        std::optional<double> at_unsampled;  // nothing: missing
        bool whole;                          // the other rows hold integers
        bool in_matrix = true;               // false: a NaN, which a matrix takes as missing
    };
    const std::vector<Case> cases{
        {"as sampled", 0.25, false},
        {"a missing row", std::nullopt, false},
        {"the largest value", 1e6, false},
        {"a fraction among integers", 0.5, true},
        {"integers throughout", 7.0, true},
        {"an infinity", inf, false},
        {"a negative infinity", -inf, true},
        {"a NaN", std::nan(""), false, false},
        {"a negative NaN", -std::nan(""), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::optional<double>> column(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            column[r] = c.whole ? static_cast<double>(r) * 3 : noise[r];
        }
        column[unsampled] = c.at_unsampled;
        std::vector<std::optional<float>> in_memory(rows);
        std::vector<double> matrix(rows * 2);
        for (std::size_t r = 0; r < rows; ++r) {
            if (column[r]) {
                in_memory[r] = static_cast<float>(*column[r]);
            }
            matrix[r * 2] = column[r].value_or(std::nan(""));
            matrix[r * 2 + 1] = static_cast<double>(r % 2);
        }
        const Result<ColumnParts> parts = numeric_parts("x", std::move(in_memory), 64);
        const std::vector<std::string> names{"x", "y"};
        const std::vector<SavedValue> markers(2);
        std::vector<std::optional<std::int64_t>> y(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            y[r] = static_cast<std::int64_t>(r % 2);
        }
        const std::shared_ptr<arrow::RecordBatch> table =
            batch(names, {doubles(column), int64s(y)});
        const Result<EncoderFit> from_batch = Encoder::fit(*table, markers, 10, false, {}, {}, 64);
        // A matrix takes a NaN as missing: the batch is fitted again, on one thread.
        const Result<EncoderFit> from_matrix =
            c.in_matrix ? Encoder::fit_matrix(MatrixView<double>{matrix.data(), rows, 2, 2, 1},
                                              names, markers, 10, false, 64)
                        : with_thread_limit(1, [&] {
                              return Encoder::fit(*table, markers, 10, false, {}, {}, 64);
                          });
        if (!parts) {
            ASSERT_FALSE(from_batch);
            ASSERT_FALSE(from_matrix);
            EXPECT_EQ(from_batch.error().message, parts.error().message);
            EXPECT_EQ(from_matrix.error().message, parts.error().message);
            continue;
        }
        const FittedColumn expected = finish_column(*parts, 10);
        const std::size_t width = expected.features.size();
        std::vector<std::uint32_t> expected_codes(rows * width);
        write_training_matrix(std::span(&expected, 1), std::vector<std::optional<DirectCoder>>(1),
                              rows, expected_codes);
        ASSERT_TRUE(from_batch && from_matrix);
        for (const EncoderFit* fitted : {&*from_batch, &*from_matrix}) {
            EXPECT_EQ(fitted->encoder.columns[0], expected.column);
            const std::size_t features = fitted->features;
            ASSERT_EQ(features, width + 1);  // and y's dummy
            for (std::size_t j = 0; j < width; ++j) {
                for (std::size_t r = 0; r < rows; ++r) {
                    ASSERT_EQ(fitted->codes[r * features + j], expected_codes[r * width + j])
                        << "feature " << j << " row " << r;
                }
            }
        }
        EXPECT_EQ(from_matrix->encoder.columns, from_batch->encoder.columns);
    }
}

}  // namespace
}  // namespace velmoraine

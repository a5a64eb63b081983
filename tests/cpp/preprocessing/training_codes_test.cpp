#include "preprocessing/training_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include <arrow/api.h>

#include "../support/arrow_arrays.h"

namespace velmoraine {
namespace {

using testing::batch;
using testing::bools;
using testing::dictionary;
using testing::doubles;
using testing::int64s;
using testing::strings;
using Batch = std::shared_ptr<arrow::RecordBatch>;
using Codes = std::vector<std::uint32_t>;

struct Fit {
    std::uint64_t max_dummy = 1;
    bool allow_new_missing = false;
    std::vector<OneHotGroup> groups;
    std::vector<DateColumn> dates;
};

std::vector<SavedValue> markers_of(const Batch& b) {
    return std::vector<SavedValue>(static_cast<std::size_t>(b->num_columns()));
}

EncoderFit fitted(const Batch& b, const Fit& fit) {
    Result<EncoderFit> result = Encoder::fit(*b, markers_of(b), fit.max_dummy,
                                             fit.allow_new_missing, fit.groups, fit.dates);
    EXPECT_TRUE(result) << result.error().message;
    return result ? std::move(*result) : EncoderFit{};
}

Result<CodeMatrix> codes_of(const Encoder& encoder, const Batch& b, std::size_t first_row = 0) {
    return training_codes(encoder, *b, markers_of(b), first_row);
}

// Every kind of column the encoder fits, with missing values among them.
struct SameRowsCase {
    const char* name;
    Batch rows;
    Fit fit;
};

TEST(TrainingCodes, EqualTheFitsCodesOnTheFitsOwnRows) {
    const auto members = [] {
        return std::vector{int64s({1, 0, 0, 1, 0}), int64s({0, 1, 1, 0, 0}),
                           int64s({0, 0, 0, 0, 1})};
    }();
    const SameRowsCase cases[] = {
        {"numbers with a gap",
         batch({"x"}, {doubles({3, std::nullopt, 1, 2, 2, -0.0, 0.0, 7.25})}),
         {}},
        {"numbers as dummies",
         batch({"x"}, {doubles({3, 1, 2, std::nullopt, 2})}),
         {.max_dummy = 5}},
        {"two levels", batch({"x"}, {int64s({4, 9, 4, std::nullopt})}), {.max_dummy = 5}},
        {"one level and a gap", batch({"x"}, {doubles({4, std::nullopt, 4})}), {}},
        {"texts", batch({"c"}, {strings({"b", "a", std::nullopt, "c", "NA", "a"})}), {}},
        {"texts as dummies", batch({"c"}, {strings({"b", "a", "", "c", "a"})}), {.max_dummy = 3}},
        {"numbers as text", batch({"t"}, {strings({"1.5", "2", std::nullopt, "10"})}), {}},
        {"dictionary",
         batch({"d"}, {dictionary({0, 2, std::nullopt, 1, 2}, strings({"z", "y", std::nullopt}))}),
         {}},
        {"booleans", batch({"b"}, {bools({true, false, std::nullopt, true})}), {}},
        {"all missing",
         batch({"m", "x"}, {doubles({std::nullopt, std::nullopt}), doubles({1, 2})}),
         {}},
        {"dates",
         batch({"when", "x"}, {strings({"2024-01-31", "2023-12-01", std::nullopt, "2024-02-29"}),
                               doubles({1, 2, 3, 4})}),
         {.dates = {{0, "%Y-%m-%d"}}}},
        {"one-hot group",
         batch({"red", "blue", "green", "x"},
               {members[0], members[1], members[2], doubles({5, 4, 3, 2, 1})}),
         {.max_dummy = 1, .groups = {{"colour", {0, 1, 2}}}}},
    };
    for (const SameRowsCase& c : cases) {
        const EncoderFit fit = fitted(c.rows, c.fit);
        const Result<CodeMatrix> codes = codes_of(fit.encoder, c.rows);
        ASSERT_TRUE(codes) << c.name << ": " << codes.error().message;
        EXPECT_EQ(codes->rows, fit.rows) << c.name;
        EXPECT_EQ(codes->cols, fit.features) << c.name;
        EXPECT_EQ(codes->codes, fit.codes) << c.name;
        EXPECT_EQ(codes->exact, fit.exact_features) << c.name;
    }
}

// Values the fit never saw take the code that keeps them on their side of every cutoff.
struct NewValueCase {
    const char* name;
    Batch sample;
    Batch rows;
    std::uint64_t max_dummy;
    Codes expected;  // row-major
    // Per feature: every value is its code's level. The last code's level is never an
    // equality split's, so any value may take it.
    std::vector<std::uint8_t> exact;
};

TEST(TrainingCodes, PlaceValuesTheFitNeverSaw) {
    const NewValueCase cases[] = {
        {"numbers between and beyond the levels",
         batch({"x"}, {doubles({1, 2, 3})}),
         batch({"x"}, {doubles({1.5, 0, 7, 3, 2, 2.0001})}),
         1,
         {1, 0, 2, 2, 1, 2},
         {0}},
        {"unseen numbers have no dummy",
         batch({"x"}, {doubles({1, 2, 3})}),
         batch({"x"}, {doubles({2.5, 3})}),
         5,
         {0, 0, 0, 0, 0, 1},
         {1, 1, 1}},
        {"categories between and beyond",
         batch({"c"}, {strings({"b", "d", "f"})}),
         batch({"c"}, {strings({"a", "c", "d", "e", "g"})}),
         1,
         {0, 1, 1, 2, 2},
         {0}},
        {"unseen categories have no dummy",
         batch({"c"}, {strings({"a", "c", "e"})}),
         batch({"c"}, {strings({"b", "e"})}),
         3,
         {0, 0, 0, 0, 0, 1},
         {1, 1, 1}},
        {"integers read as a category",
         batch({"c"}, {strings({"1", "x"})}),
         batch({"c"}, {int64s({1, 5})}),
         1,
         {0, 1},
         {1}},
        {"missing takes the fill code and the indicator",
         batch({"x"}, {doubles({1, std::nullopt, 3, 5})}),
         batch({"x"}, {doubles({std::nullopt, 4})}),
         1,
         {1, 1, 2, 0},
         {1, 1}},
    };
    for (const NewValueCase& c : cases) {
        const EncoderFit fit = fitted(c.sample, {.max_dummy = c.max_dummy});
        const Result<CodeMatrix> codes = codes_of(fit.encoder, c.rows);
        ASSERT_TRUE(codes) << c.name << ": " << codes.error().message;
        EXPECT_EQ(codes->codes, c.expected) << c.name;
        EXPECT_EQ(codes->exact, c.exact) << c.name;
    }
}

// The property trees rely on: for every feature and every cutoff t after the first, a code is
// below t exactly when the native value is at most cutoff t.
TEST(TrainingCodes, AgreeWithTheNativeValuesAtEveryCutoff) {
    const Batch sample = batch({"x", "c"}, {doubles({0.5, 2, 2, 8, std::nullopt, -3}),
                                            strings({"m", "c", "x", std::nullopt, "c", "q"})});
    const Batch rows =
        batch({"x", "c"}, {doubles({-10, -3, -2.5, 0.5, 1, 2, 5, 8, 9, std::nullopt}),
                           strings({"a", "c", "d", "m", "n", "q", "r", "x", "y", std::nullopt})});
    for (const std::uint64_t max_dummy : {1, 5}) {
        const Encoder encoder = fitted(sample, {.max_dummy = max_dummy}).encoder;
        const Result<CodeMatrix> codes = codes_of(encoder, rows);
        const Result<FloatMatrix> values = encoder.transform_arrow(*rows, markers_of(rows));
        ASSERT_TRUE(codes && values);
        for (std::size_t f = 0; f < codes->cols; ++f) {
            const std::size_t first = encoder.cutoff_offsets[f];
            const std::size_t end = encoder.cutoff_offsets[f + 1];
            for (std::size_t r = 0; r < codes->rows; ++r) {
                const float value = values->values[r * codes->cols + f];
                const std::uint32_t code = codes->codes[r * codes->cols + f];
                for (std::size_t t = 1; t < end - first; ++t) {
                    EXPECT_EQ(code < t, value <= encoder.cutoff_values[first + t])
                        << "feature " << f << " row " << r << " cutoff " << t;
                }
            }
        }
    }
}

TEST(TrainingCodes, MissingValuesWhereTheFitHadNoneFollowTransform) {
    const Batch sample = batch(
        {"x", "when"}, {doubles({1, 2, 3}), strings({"2024-01-01", "2024-02-01", "2024-03-01"})});
    const std::vector<DateColumn> dates = {{1, "%Y-%m-%d"}};
    const Batch missing_number =
        batch({"x", "when"},
              {doubles({2, 2, std::nullopt}), strings({"2024-05-01", "2024-01-01", "2024-01-01"})});
    const Batch missing_date =
        batch({"x", "when"}, {doubles({2, 1}), strings({"2024-02-01", std::nullopt})});
    const Encoder strict = fitted(sample, {.dates = dates}).encoder;
    const std::pair<Batch, const char*> refused[] = {
        {missing_number,
         "column \"x\" has a missing value at row 102, but had none during training"},
        {missing_date,
         "column \"when\" has a missing value at row 101, but had none during training"},
    };
    for (const auto& [rows, message] : refused) {
        const Result<CodeMatrix> codes = codes_of(strict, rows, 100);
        ASSERT_FALSE(codes);
        EXPECT_EQ(codes.error().message, message);
    }

    // Allowed, a missing number takes the median's code and a missing date the fill codes.
    const Encoder lenient = fitted(sample, {.allow_new_missing = true, .dates = dates}).encoder;
    const Result<CodeMatrix> number = codes_of(lenient, missing_number);
    ASSERT_TRUE(number) << number.error().message;
    EXPECT_EQ(number->codes[2 * number->cols], 1U);
    EXPECT_TRUE(codes_of(lenient, missing_date));
}

TEST(TrainingCodes, BatchesWithoutRowsOrWithOtherColumns) {
    const Encoder encoder = fitted(batch({"x"}, {doubles({1, 2, 3})}), {}).encoder;
    const Result<CodeMatrix> empty = codes_of(encoder, batch({"x"}, {doubles({})}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->rows, 0U);
    EXPECT_EQ(empty->cols, 1U);
    EXPECT_FALSE(codes_of(encoder, batch({"y"}, {doubles({})})));
    const Result<CodeMatrix> renamed = codes_of(encoder, batch({"y"}, {doubles({1})}));
    ASSERT_FALSE(renamed);
    EXPECT_TRUE(renamed.error().message.starts_with("prediction columns must match"));
}

// Batches longer than one transformed slice keep every row's code in place, and a feature of
// many cutoffs (searched through its coarse index) places values between them as a plain
// search of all of them does.
TEST(TrainingCodes, LongBatchesAndManyLevels) {
    std::vector<std::optional<double>> levels;
    std::vector<std::optional<double>> between;
    for (int i = 0; i < 150000; ++i) {
        levels.emplace_back(static_cast<double>((i * 7919) % 100003));
        between.emplace_back(static_cast<double>((i * 7919) % 100003) + 0.5);
    }
    between.back() = -1;
    between.front() = 1e9;
    const Batch rows = batch({"x"}, {doubles(levels)});
    const EncoderFit fit = fitted(rows, {});
    const Result<CodeMatrix> codes = codes_of(fit.encoder, rows);
    ASSERT_TRUE(codes);
    EXPECT_EQ(codes->codes, fit.codes);

    const Result<CodeMatrix> placed = codes_of(fit.encoder, batch({"x"}, {doubles(between)}));
    ASSERT_TRUE(placed);
    const std::span<const float> rest = std::span(fit.encoder.cutoff_values).subspan(1);
    for (std::size_t r = 0; r < between.size(); ++r) {
        const auto plain = std::ranges::lower_bound(rest, static_cast<float>(*between[r]));
        ASSERT_EQ(placed->codes[r], plain - rest.begin()) << "row " << r;
    }
}

}  // namespace
}  // namespace velmoraine

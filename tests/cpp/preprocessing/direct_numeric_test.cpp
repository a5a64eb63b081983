#include "preprocessing/direct_numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "../support/arrow_arrays.h"
#include "../support/random_values.h"
#include "preprocessing/arrow_read.h"
#include "preprocessing/numeric_fit.h"

namespace velmoraine {
namespace {

using testing::bools;
using testing::doubles;
using testing::int64s;

// Enough rows that the levels come from a sample, which never holds row 1 (it takes rows 0,
// 2, 4, ... at first).
constexpr std::size_t many = bin_sample_rows * 2 + 17;

const SavedValue no_marker{0, ""};
const SavedValue minus_999{4, "-999.0"};

std::shared_ptr<arrow::Array> doubles_of(
    std::size_t rows, const std::function<std::optional<double>(std::size_t)>& at) {
    std::vector<std::optional<double>> values(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        values[r] = at(r);
    }
    return doubles(values);
}

// The fit of the column read into memory, which the direct fit must equal.
FittedColumn reference(const std::shared_ptr<arrow::Array>& array, const SavedValue& marker,
                       std::uint32_t max_levels, std::uint64_t max_dummy_cardinality) {
    Result<RawColumn> raw = arrow_column(array, marker);
    EXPECT_TRUE(raw);
    Result<ColumnParts> parts =
        numeric_parts("x", std::move(std::get<raw::Numeric>(*raw).values), max_levels);
    EXPECT_TRUE(parts);
    return finish_column(std::move(*parts), max_dummy_cardinality);
}

TEST(DirectNumeric, FitsAndCodesAsTheColumnReadIntoMemory) {
    const std::vector<double> noise = testing::normal_values(many, 11);
    struct Case {
        const char* name;
        std::shared_ptr<arrow::Array> array;
        const SavedValue& marker;
        std::uint32_t max_levels;
        std::uint64_t max_dummy_cardinality;
    };
    const Case cases[] = {
        {"distinct numbers are binned", doubles_of(many, [&](auto r) { return noise[r]; }),
         no_marker, 64, 10},
        {"nulls and marked numbers are missing",
         doubles_of(many,
                    [&](auto r) -> std::optional<double> {
                        if (r % 7 == 3) {
                            return std::nullopt;
                        }
                        return r % 11 == 5 ? -999.0 : noise[r];
                    }),
         minus_999, 256, 10},
        {"few values are exact levels as dummies",
         doubles_of(many, [](auto r) { return static_cast<double>(r % 5) - 2.0; }), no_marker, 64,
         10},
        {"few values past the dummy bound are one value feature",
         doubles_of(many, [](auto r) { return 0.5 * static_cast<double>(r % 30); }), no_marker, 64,
         10},
        {"zeros of both signs are one level",
         doubles_of(many, [](auto r) { return r % 3 == 0   ? -0.0
                                              : r % 3 == 1 ? 0.0
                                                           : 1.5; }),
         no_marker, 64, 10},
        {"edges crowded into one bucket of the key range",
         doubles_of(many,
                    [](auto r) {
                        if (r % 5 == 0) {
                            return r % 10 == 0 ? -1e30 : 1e30;
                        }
                        return 1.0 + std::ldexp(static_cast<double>(r % 300), -20);
                    }),
         no_marker, 64, 10},
        {"a heavy top value", doubles_of(many, [&](auto r) { return r % 10 ? 9.0 : noise[r]; }),
         no_marker, 16, 10},
        {"integers with nulls", int64s([] {
             std::vector<std::optional<std::int64_t>> values(many);
             for (std::size_t r = 0; r < many; ++r) {
                 values[r] = r % 9 == 0 ? std::nullopt : std::optional<std::int64_t>(r * r % 1000);
             }
             return values;
         }()),
         no_marker, 128, 10},
        {"Booleans", bools([] {
             std::vector<std::optional<bool>> values(many);
             for (std::size_t r = 0; r < many; ++r) {
                 values[r] = r % 5 == 1 ? std::nullopt : std::optional<bool>(r % 3 == 0);
             }
             return values;
         }()),
         no_marker, 64, 10},
    };
    for (const Case& c : cases) {
        std::optional<DirectFit> direct =
            fit_direct_numeric("x", c.array, c.marker, c.max_levels, c.max_dummy_cardinality);
        ASSERT_TRUE(direct) << c.name;
        const FittedColumn expected =
            reference(c.array, c.marker, c.max_levels, c.max_dummy_cardinality);
        EXPECT_EQ(direct->fitted.column, expected.column) << c.name;
        ASSERT_EQ(direct->fitted.features.size(), expected.features.size()) << c.name;
        for (std::size_t j = 0; j < expected.features.size(); ++j) {
            EXPECT_EQ(direct->fitted.features[j].cutoffs, expected.features[j].cutoffs) << c.name;
        }
        // The matrix of a column holding its codes beside the one coded from its array, and
        // of the column holding its codes twice.
        const std::vector<FittedColumn> columns{expected, direct->fitted};
        const std::vector<std::optional<DirectCoder>> coders{std::nullopt, direct->coder};
        const std::size_t width = 2 * expected.features.size();
        std::vector<std::uint32_t> matrix(many * width, 7);
        write_training_matrix(columns, coders, many, matrix);
        std::vector<std::uint32_t> held(many * width, 8);
        write_training_matrix(std::vector<FittedColumn>{expected, expected},
                              std::vector<std::optional<DirectCoder>>(2), many, held);
        EXPECT_EQ(matrix, held) << c.name;
    }
}

TEST(DirectNumeric, LeavesToTheFitInMemoryWhatTheSampleCannotDecide) {
    struct Case {
        const char* name;
        std::shared_ptr<arrow::Array> array;
    };
    const Case cases[] = {
        {"too few rows", doubles_of(bin_sample_rows, [](auto r) { return 1.0 * r; })},
        {"too few present rows",
         doubles_of(many, [](auto r) { return r % 4 ? std::nullopt : std::optional(1.0 * r); })},
        {"a value that is not finite",
         doubles_of(
             many,
             [](auto r) { return r == 1001 ? std::numeric_limits<double>::infinity() : 1.0 * r; })},
        {"a value the sample misses among few",
         doubles_of(many, [](auto r) { return r == 1 ? 99.0 : 1.0 * (r % 5); })},
        {"texts", testing::strings(std::vector<std::optional<std::string>>(many, "1"))},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(fit_direct_numeric("x", c.array, no_marker, 64, 10)) << c.name;
    }
}

}  // namespace
}  // namespace velmoraine

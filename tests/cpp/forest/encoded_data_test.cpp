#include "forest/encoded_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace velmoraine {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Two features: feature 0 owns cutoffs {0.5, 0.5, 1.5} (codes 0..2), feature 1 owns {2, 2}
// (codes 0..1).
struct Table {
    std::vector<float> values{0.5f, 0.5f, 1.5f, 2.0f, 2.0f};
    std::vector<std::uint64_t> offsets{0, 3, 5};
};

Status validate(const std::vector<std::uint32_t>& codes, std::size_t rows, std::size_t targets,
                const Table& table) {
    return validate_encoded_data(row_major_view(codes.data(), rows, 2), targets, table.values,
                                 table.offsets);
}

TEST(ValidateEncodedData, AcceptsCodesUpToTheLastCode) {
    EXPECT_TRUE(validate({2, 1, 0, 0}, 2, 2, Table{}));
}

TEST(ValidateEncodedData, ReportsTheFirstFailureInOrder) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> codes;
        std::size_t rows;
        std::size_t targets;
        Table table;
        const char* message;
    };
    Table no_cutoff_feature{{0.5f, 1.0f, 2.0f}, {0, 3, 3}};
    Table last_not_length{{0.5f, 1.0f, 2.0f}, {0, 1, 2}};
    Table first_not_zero{{0.5f, 1.0f}, {1, 1, 2}};
    Table short_offsets{{0.5f, 1.0f}, {0, 2}};
    Table nan_cutoff{{0.5f, nan, 1.5f, 2.0f, 2.0f}, {0, 3, 5}};
    Table nan_and_bad_offsets{{0.5f, nan, 1.5f}, {0, 3, 3}};
    const Case cases[] = {
        {"no rows", {}, 0, 5, Table{}, "training data must contain at least one row"},
        {"target count", {0, 0}, 1, 2, Table{}, "X has 1 rows but y has 2 values"},
        {"feature without cutoffs",
         {0, 0},
         1,
         1,
         no_cutoff_feature,
         "invalid native cutoff offsets"},
        {"last offset not the length",
         {0, 0},
         1,
         1,
         last_not_length,
         "invalid native cutoff offsets"},
        {"first offset not zero", {0, 0}, 1, 1, first_not_zero, "invalid native cutoff offsets"},
        {"offset count", {0, 0}, 1, 1, short_offsets, "invalid native cutoff offsets"},
        {"nan cutoff", {0, 0}, 1, 1, nan_cutoff, "native cutoff values must all be finite"},
        {"offsets before nan", {0, 0}, 1, 1, nan_and_bad_offsets, "invalid native cutoff offsets"},
        {"code at the cutoff count",
         {0, 2},
         1,
         1,
         Table{},
         "encoded feature 1 contains a value outside its cutoff mapping"},
        {"lower feature named first",
         {1, 0, 0, 7, 3, 0},
         3,
         3,
         Table{},
         "encoded feature 0 contains a value outside its cutoff mapping"},
    };
    for (const auto& c : cases) {
        const Status status = validate(c.codes, c.rows, c.targets, c.table);
        ASSERT_FALSE(status) << c.name;
        EXPECT_EQ(status.error().message, c.message) << c.name;
    }
}

TEST(ValidateEncodedData, ReadsThroughStrides) {
    // Column-major storage of a 3 x 2 matrix; the bad code 2 for feature 1 is at row 2.
    const std::vector<std::uint32_t> column_major{0, 1, 2, 0, 1, 2};
    const MatrixView<std::uint32_t> view{column_major.data(), 3, 2, 1, 3};
    const Table table;
    const Status status = validate_encoded_data(view, 3, table.values, table.offsets);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message,
              "encoded feature 1 contains a value outside its cutoff mapping");
}

// Rows whose codes are contiguous but not adjacent: padding is never read as a code.
TEST(ValidateEncodedData, ContiguousRowsReadOnlyTheirOwnCodes) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> storage;  // three rows of two codes and one padding value
        std::ptrdiff_t row_stride;
        std::optional<std::size_t> bad_feature;
    };
    const std::vector<Case> cases = {
        {"padding holds large values", {0, 1, 99, 2, 0, 99, 1, 1, 99}, 3, std::nullopt},
        {"bad code of feature 1 in the last row", {0, 1, 99, 2, 0, 99, 1, 2, 99}, 3, 1},
        {"rows in reverse, bad codes of both features", {3, 0, 99, 2, 9, 99, 1, 1, 99}, -3, 0},
    };
    const Table table;
    for (const Case& c : cases) {
        const std::uint32_t* first =
            c.row_stride > 0 ? c.storage.data() : c.storage.data() + c.storage.size() - 3;
        const MatrixView<std::uint32_t> view{first, 3, 2, c.row_stride, 1};
        const Status status = validate_encoded_data(view, 3, table.values, table.offsets);
        if (!c.bad_feature) {
            EXPECT_TRUE(status) << c.name;
            continue;
        }
        ASSERT_FALSE(status) << c.name;
        EXPECT_EQ(status.error().message, "encoded feature " + std::to_string(*c.bad_feature) +
                                              " contains a value outside its cutoff mapping")
            << c.name;
    }
}

TEST(ValidateEncodedData, FindsTheLowestBadFeatureInAMatrixSpanningManyChunks) {
    const std::size_t rows = 200000;
    std::vector<std::uint32_t> codes(rows * 2, 0);
    codes[(rows - 1) * 2 + 0] = 3;  // feature 0, last row
    codes[5 * 2 + 1] = 2;           // feature 1, early row
    const Table table;
    const Status status = validate_encoded_data(row_major_view(codes.data(), rows, 2), rows,
                                                table.values, table.offsets);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message,
              "encoded feature 0 contains a value outside its cutoff mapping");
}

TEST(GroupFeatures, GroupsInOrderOfFirstOccurrence) {
    const std::vector<std::uint64_t> ids{7, 3, 7};
    const auto groups = group_features(3, ids);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_EQ((*groups)[0].features, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ((*groups)[1].features, (std::vector<std::size_t>{1}));
}

TEST(GroupFeatures, RejectsAWrongIdCount) {
    const std::vector<std::uint64_t> ids{1, 2};
    const auto groups = group_features(3, ids);
    ASSERT_FALSE(groups);
    EXPECT_EQ(groups.error().message, "expected 3 feature group ids, got 2");
}

TEST(CheckExactFeatures, TakesNoneOrOnePerFeature) {
    const bool flags[] = {true, false};
    EXPECT_TRUE(check_exact_features(2, {}));
    EXPECT_TRUE(check_exact_features(2, flags));
    const Status wrong = check_exact_features(3, flags);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "expected 3 exact feature flags, got 2");
}

TEST(ValidatePredictionData, ChecksColumnsBeforeValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> with_nan{1.0f, nan, 2.0f, 3.0f};
    const std::vector<float> with_inf{1.0f, 2.0f, inf, 3.0f};
    const std::vector<float> finite{1.0f, 2.0f, 3.0f, 4.0f};
    EXPECT_EQ(validate_prediction_data(row_major_view(with_nan.data(), 2, 2), 3).error().message,
              "expected 3 features, got 2");
    EXPECT_EQ(validate_prediction_data(row_major_view(with_inf.data(), 2, 2), 2).error().message,
              "features must all be finite");
    EXPECT_TRUE(validate_prediction_data(row_major_view(finite.data(), 2, 2), 2));
    EXPECT_TRUE(validate_prediction_data(row_major_view(finite.data(), 0, 2), 2));
}

// Every layout the caller may hold (C order, F order, rows apart from each other, a strided
// slice) over more rows than one task checks, with a NaN or an infinity in its first, a
// middle or its last value, or none.
TEST(ValidatePredictionData, FindsEveryValueThatIsNotFiniteInEveryLayout) {
    constexpr std::size_t rows = 40000;
    constexpr std::size_t cols = 5;
    const float inf = std::numeric_limits<float>::infinity();
    struct Layout {
        const char* name;
        std::ptrdiff_t row_stride;
        std::ptrdiff_t col_stride;
    };
    const Layout layouts[] = {
        {"C order", cols, 1},
        {"rows apart", cols + 3, 1},
        {"F order", 1, rows},
        {"strided slice", 2 * cols, 2},
    };
    for (const Layout& layout : layouts) {
        const std::size_t extent = static_cast<std::size_t>((rows - 1) * layout.row_stride +
                                                            (cols - 1) * layout.col_stride + 1);
        for (const float bad : {nan, inf, -inf}) {
            for (const auto& [row, col] : {std::pair<std::size_t, std::size_t>{0, 0},
                                           {rows / 2 + 1, 3},
                                           {rows - 1, cols - 1}}) {
                // Gaps between the values hold NaN, which the check must never read.
                std::vector<float> data(extent, nan);
                const MatrixView<float> view{data.data(), rows, cols, layout.row_stride,
                                             layout.col_stride};
                for (std::size_t r = 0; r < rows; ++r) {
                    for (std::size_t f = 0; f < cols; ++f) {
                        data[static_cast<std::size_t>(
                            static_cast<std::ptrdiff_t>(r) * layout.row_stride +
                            static_cast<std::ptrdiff_t>(f) * layout.col_stride)] = 1.5f;
                    }
                }
                EXPECT_TRUE(validate_prediction_data(view, cols)) << layout.name;
                data[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(row) * layout.row_stride +
                                              static_cast<std::ptrdiff_t>(col) *
                                                  layout.col_stride)] = bad;
                const Status status = validate_prediction_data(view, cols);
                ASSERT_FALSE(status) << layout.name << " " << row << " " << col;
                EXPECT_EQ(status.error().message, "features must all be finite");
            }
        }
    }
}

}  // namespace
}  // namespace velmoraine

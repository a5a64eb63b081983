#include "preprocessing/finish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>

#include "preprocessing/direct_numeric.h"
#include "preprocessing/numeric_fit.h"

namespace velmoraine {
namespace {

using Codes = std::vector<std::uint32_t>;
using Cutoffs = std::vector<float>;

// The codes of each of the column's features, as the training matrix takes them from it.
std::vector<Codes> feature_codes(const FittedColumn& fitted) {
    const std::size_t rows = fitted.level_codes.size();
    const std::size_t n = fitted.features.size();
    Codes matrix(rows * n);
    write_training_matrix(std::span(&fitted, 1), std::vector<std::optional<DirectCoder>>(1), rows,
                          matrix);
    std::vector<Codes> codes(n, Codes(rows));
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t f = 0; f < n; ++f) {
            codes[f][r] = matrix[r * n + f];
        }
    }
    return codes;
}

FittedColumn numeric(std::vector<std::optional<float>> values, std::uint64_t max_dummy) {
    Result<ColumnParts> parts = numeric_parts("n", values);
    EXPECT_TRUE(parts);
    return finish_column(std::move(*parts), max_dummy);
}

TEST(FinishColumn, MakesValueDummyAndIndicatorFeatures) {
    struct Case {
        const char* name;
        std::vector<std::optional<float>> values;
        std::uint64_t max_dummy;
        std::vector<FeatureKind> kinds;
        std::vector<Codes> codes;
        std::vector<Cutoffs> cutoffs;
    };
    const Case cases[] = {
        {"one value feature", {3, 1, 2, 2}, 1, {feature::Value{}}, {{2, 0, 1, 1}}, {{1, 1, 2}}},
        {"three dummies",
         {3, 1, 2, 2},
         3,
         {feature::Dummy{0}, feature::Dummy{1}, feature::Dummy{2}},
         {{0, 1, 0, 0}, {0, 0, 1, 1}, {1, 0, 0, 0}},
         {{0, 0}, {0, 0}, {0, 0}}},
        {"two levels: only level 1", {1, 2, 2}, 5, {feature::Dummy{1}}, {{0, 1, 1}}, {{0, 0}}},
        {"missing row takes the median code",
         {5, std::nullopt, 7, 9},
         1,
         {feature::Value{}, feature::MissingIndicator{}},
         {{0, 1, 1, 2}, {0, 1, 0, 0}},
         {{5, 5, 7}, {0, 0}}},
        {"missing row in the median dummy",
         {5, std::nullopt, 7, 9},
         3,
         {feature::Dummy{0}, feature::Dummy{1}, feature::Dummy{2}, feature::MissingIndicator{}},
         {{1, 0, 0, 0}, {0, 1, 1, 0}, {0, 0, 0, 1}, {0, 1, 0, 0}},
         {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {"one level", {4, 4}, 1, {}, {}, {}},
        {"one level with a missing row",
         {4, std::nullopt},
         1,
         {feature::MissingIndicator{}},
         {{0, 1}},
         {{0, 0}}},
        {"levels 1.5, 2.5, 7",
         {7, 1.5f, 2.5f},
         2,
         {feature::Value{}},
         {{2, 0, 1}},
         {{1.5f, 1.5f, 2.5f}}},
    };
    for (const Case& c : cases) {
        const FittedColumn fitted = numeric(c.values, c.max_dummy);
        EXPECT_EQ(fitted.column.features, c.kinds) << c.name;
        ASSERT_EQ(fitted.features.size(), c.codes.size()) << c.name;
        const std::vector<Codes> codes = feature_codes(fitted);
        for (std::size_t f = 0; f < c.codes.size(); ++f) {
            EXPECT_EQ(codes[f], c.codes[f]) << c.name << " feature " << f;
            EXPECT_EQ(fitted.features[f].cutoffs, c.cutoffs[f]) << c.name << " feature " << f;
        }
        const bool missing = std::ranges::any_of(c.values, [](const auto& v) { return !v; });
        EXPECT_EQ(fitted.column.has_missing, missing) << c.name;
    }
}

TEST(FinishColumn, CategoricalValueCutoffsAreLevelIndices) {
    ColumnParts parts;
    parts.name = "c";
    parts.values = values::Categories{{"a", "b", "c", "d"}};
    parts.codes = {3, 0, 2, 1};
    parts.missing = {0, 0, 0, 0};
    parts.fill_category = "c";
    parts.median_code = 2;
    const FittedColumn fitted = finish_column(parts, 3);
    ASSERT_EQ(fitted.features.size(), 1u);
    EXPECT_EQ(fitted.features[0].cutoffs, (Cutoffs{0, 0, 1, 2}));
    EXPECT_EQ(fitted.column.fill_category, "c");
    EXPECT_FALSE(fitted.column.fill_value.has_value());
}

TEST(FeatureTables, NumericColumnsWithMissingValuesShareOneGroup) {
    ColumnParts categorical;
    categorical.name = "c";
    categorical.values = values::Categories{{"a", "b", "c"}};
    categorical.codes = {0, 1, 2, 0};
    categorical.missing = {0, 0, 0, 0};
    FittedColumn columns[] = {
        numeric({5, std::nullopt, 7, 9}, 1),  // Value, MissingIndicator: one group
        all_missing_column("empty"),          // no features, no group
        finish_column(categorical, 10),       // three dummies: three groups
        numeric({1, 2, 3, 3}, 1),             // Value, no missing value
        numeric({1, std::nullopt, 1, 1}, 1),  // MissingIndicator only: one group
    };
    const FeatureTables tables = feature_tables(columns);
    EXPECT_EQ(tables.feature_group_ids, (std::vector<std::uint64_t>{0, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(tables.encoded_to_raw, (std::vector<std::uint64_t>{0, 0, 2, 2, 2, 3, 4}));
    EXPECT_EQ(tables.cutoff_offsets, (std::vector<std::uint64_t>{0, 3, 5, 7, 9, 11, 14, 16}));
    EXPECT_EQ(tables.cutoff_values, (Cutoffs{5, 5, 7, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 0, 0}));
}

TEST(Assemble, WritesRowMajorAcrossManyRowBlocks) {
    const std::size_t rows = 10007;
    std::vector<Codes> features(3, Codes(rows));
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::uint32_t f = 0; f < 3; ++f) {
            features[f][r] = static_cast<std::uint32_t>(r) * 3 + f;
        }
    }
    const std::vector<const Codes*> pointers = {&features[0], &features[1], &features[2]};
    const Codes matrix = assemble(pointers, rows);
    ASSERT_EQ(matrix.size(), rows * 3);
    for (std::size_t i = 0; i < matrix.size(); ++i) {
        ASSERT_EQ(matrix[i], i);
    }
    EXPECT_TRUE(assemble({}, rows).empty());
}

}  // namespace
}  // namespace velmoraine

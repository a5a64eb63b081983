#include "preprocessing/numeric_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <span>

namespace velmoraine {
namespace {

using Numbers = std::vector<std::optional<float>>;

std::vector<float> levels(const ColumnParts& parts) {
    return std::get<values::Numeric>(parts.values).levels;
}

TEST(NumericParts, LevelsCodesAndMedian) {
    struct Case {
        const char* name;
        Numbers values;
        std::vector<float> levels;
        std::vector<std::uint32_t> codes;  // missing rows: 0 until finish_column
        float median;
        bool integral;
    };
    const Case cases[] = {
        {"repeats", {3, 1, 2, 2}, {1, 2, 3}, {2, 0, 1, 1}, 2, true},
        {"even count takes the upper middle", {4, 1, 3, 2}, {1, 2, 3, 4}, {3, 0, 2, 1}, 3, true},
        {"missing rows", {5, std::nullopt, 7, 9}, {5, 7, 9}, {0, 0, 1, 2}, 7, true},
        {"fractions", {1.5f, 2, std::nullopt}, {1.5f, 2}, {0, 1, 0}, 2, false},
        {"one level", {4, 4, std::nullopt}, {4}, {0, 0, 0}, 4, true},
    };
    for (const Case& c : cases) {
        const Result<ColumnParts> parts = numeric_parts("x", c.values);
        ASSERT_TRUE(parts) << c.name;
        EXPECT_EQ(levels(*parts), c.levels) << c.name;
        EXPECT_EQ(parts->codes, c.codes) << c.name;
        EXPECT_EQ(parts->fill_value, c.median) << c.name;
        EXPECT_EQ(levels(*parts)[parts->median_code], c.median) << c.name;
        EXPECT_EQ(parts->integral, c.integral) << c.name;
        for (std::size_t r = 0; r < c.values.size(); ++r) {
            EXPECT_EQ(parts->missing[r] != 0, !c.values[r].has_value()) << c.name;
        }
    }
}

// Two zero levels would break the cutoffs: the native threshold -0.0 of a split between them
// sends +0.0 left as well.
TEST(NumericParts, NegativeZeroIsTheLevelZero) {
    const Result<ColumnParts> parts = numeric_parts("z", Numbers{0.0f, -0.0f, -1.0f, -0.0f});
    ASSERT_TRUE(parts);
    const std::vector<float> found = levels(*parts);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], -1.0f);
    EXPECT_FALSE(std::signbit(found[1]));
    EXPECT_EQ(parts->codes, (std::vector<std::uint32_t>{1, 1, 0, 1}));
    EXPECT_FALSE(std::signbit(*parts->fill_value));
    EXPECT_EQ(parts->median_code, 1u);
}

// Enough rows for the radix sort's buckets and its recursion: skewed and spread values,
// repeats, both zeros and negative numbers, checked against sort, unique and search.
TEST(NumericParts, ManyValuesMatchASortedReference) {
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    Numbers values;
    std::vector<float> present;
    for (int r = 0; r < 50000; ++r) {
        const int pick = static_cast<int>(random() % 10);
        std::optional<float> value;
        if (pick == 0) {
            value = std::nullopt;
        } else if (pick == 1) {
            value = (random() % 2 == 0) ? -0.0f : 0.0f;
        } else if (pick < 5) {
            value = static_cast<float>(static_cast<int>(random() % 7) - 3);
        } else {
            value = normal(random) * (pick == 9 ? 1e30f : 1.0f);
        }
        values.push_back(value);
        if (value) {
            present.push_back(*value + 0.0f);
        }
    }
    std::vector<float> sorted = present;
    std::ranges::sort(sorted);
    std::vector<float> unique = sorted;
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    const Result<ColumnParts> parts = numeric_parts("x", values);
    ASSERT_TRUE(parts);
    ASSERT_EQ(levels(*parts), unique);
    EXPECT_EQ(*parts->fill_value, sorted[sorted.size() / 2]);
    for (std::size_t r = 0; r < values.size(); ++r) {
        if (values[r]) {
            ASSERT_EQ(unique[parts->codes[r]], *values[r] + 0.0f) << r;
        }
    }
}

TEST(NumericParts, BinsBoundTheLevels) {
    struct Case {
        const char* name;
        Numbers values;
        std::uint32_t max_levels;
        std::vector<float> levels;  // each bin's largest value
        std::vector<std::uint32_t> codes;
        std::uint32_t median_code;
        float fill_value;  // the column's median, whatever its bin
        bool binned;
    };
    const Case cases[] = {
        {"equal bins",
         {1, 2, 3, 4, 5, 6, 7, 8},
         4,
         {2, 4, 6, 8},
         {0, 0, 1, 1, 2, 2, 3, 3},
         2,
         5,
         true},
        {"rows in any order", {8, 1, 7, 2}, 2, {2, 8}, {1, 0, 1, 0}, 1, 7, true},
        {"a heavy value is one bin",
         {1, 1, 1, 1, 1, 1, 2, 3},
         2,
         {1, 3},
         {0, 0, 0, 0, 0, 0, 1, 1},
         0,
         1,
         true},
        {"missing rows", {3, std::nullopt, 1, 2}, 2, {2, 3}, {1, 0, 0, 0}, 0, 2, true},
        {"no more values than levels", {3, 1, 2, 2}, 3, {1, 2, 3}, {2, 0, 1, 1}, 1, 2, false},
    };
    for (const Case& c : cases) {
        const Result<ColumnParts> parts = numeric_parts("x", c.values, c.max_levels);
        ASSERT_TRUE(parts) << c.name;
        EXPECT_EQ(levels(*parts), c.levels) << c.name;
        EXPECT_EQ(parts->codes, c.codes) << c.name;
        EXPECT_EQ(parts->median_code, c.median_code) << c.name;
        EXPECT_EQ(parts->fill_value, c.fill_value) << c.name;
        EXPECT_EQ(parts->binned, c.binned) << c.name;
    }
}

// Past the sample size, a column with no more distinct values than max_levels gets exactly
// the parts it gets without the bound, also when a rare value escapes the sample; a column
// with more gets bins whose top is the column's largest value.
TEST(NumericParts, SampledColumnsAreExactUpToTheBound) {
    std::mt19937 random(3);
    const std::size_t rows = bin_sample_rows * 2 + 17;
    Numbers few(rows);
    Numbers spread(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        if (random() % 10 != 0) {
            few[r] = static_cast<float>(random() % 50) * 0.5f;
        }
        spread[r] = static_cast<float>(random() % 1000000);
    }
    Numbers rare = few;
    rare[1] = 1000.0f;  // between two sampled rows
    for (const Numbers* column : {&few, &rare}) {
        const Result<ColumnParts> exact = numeric_parts("x", *column);
        const Result<ColumnParts> bounded = numeric_parts("x", *column, 64);
        ASSERT_TRUE(exact && bounded);
        EXPECT_EQ(levels(*bounded), levels(*exact));
        EXPECT_EQ(bounded->codes, exact->codes);
        EXPECT_EQ(bounded->median_code, exact->median_code);
        EXPECT_EQ(bounded->fill_value, exact->fill_value);
        EXPECT_FALSE(bounded->binned);
    }
    const Result<ColumnParts> binned = numeric_parts("x", spread, 64);
    ASSERT_TRUE(binned);
    const std::vector<float> tops = levels(*binned);
    EXPECT_TRUE(binned->binned);
    EXPECT_LE(tops.size(), 64u);
    EXPECT_GE(tops.size(), 60u);
    EXPECT_EQ(tops.back(), **std::ranges::max_element(spread));
    EXPECT_TRUE(std::ranges::is_sorted(tops) && std::ranges::adjacent_find(tops) == tops.end());
    // Rows spread evenly: no bin holds more than twice its share.
    std::vector<std::size_t> counts(tops.size(), 0);
    for (const std::uint32_t code : binned->codes) {
        ++counts[code];
    }
    EXPECT_LE(*std::ranges::max_element(counts), 2 * rows / tops.size());
    // The fill value, a sampled median, lies in the median code's bin.
    const auto below = std::ranges::count_if(std::span(tops).first(tops.size() - 1),
                                             [&](float top) { return top < *binned->fill_value; });
    EXPECT_EQ(static_cast<std::size_t>(below), binned->median_code);
}

TEST(NumericParts, RefusesNonFiniteValues) {
    const std::pair<float, const char*> cases[] = {
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
    };
    for (const auto& [bad, text] : cases) {
        const Result<ColumnParts> parts = numeric_parts("price", Numbers{1.0f, bad});
        ASSERT_FALSE(parts);
        EXPECT_EQ(
            parts.error().message,
            std::string("column \"price\" contains a non-finite numeric value: row 1 holds ") +
                text);
    }
}

TEST(TotalOrderKey, OrdersFloatsByTheIeeeTotalOrderAndReadsBack) {
    const float ordered[] = {-std::numeric_limits<float>::infinity(),
                             -3.5f,
                             -1e-45f,
                             -0.0f,
                             0.0f,
                             1e-45f,
                             1.0f,
                             std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::infinity()};
    for (std::size_t i = 0; i < std::size(ordered); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(from_total_order_key(total_order_key(ordered[i]))),
                  std::bit_cast<std::uint32_t>(ordered[i]));
        if (i > 0) {
            EXPECT_LT(total_order_key(ordered[i - 1]), total_order_key(ordered[i])) << i;
        }
    }
}

}  // namespace
}  // namespace velmoraine

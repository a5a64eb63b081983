#include "preprocessing/numeric_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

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

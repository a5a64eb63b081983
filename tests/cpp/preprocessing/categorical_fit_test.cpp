#include "preprocessing/categorical_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace velmoraine {
namespace {

using Texts = std::vector<std::optional<std::string_view>>;
using Strings = std::vector<std::string>;

Strings categories(const ColumnParts& parts) {
    return std::get<values::Categories>(parts.values).levels;
}

TEST(CategoricalParts, SortsCategoriesByteWiseAndTakesTheUpperMiddleMedian) {
    struct Case {
        const char* name;
        Texts values;
        Strings categories;
        std::vector<std::uint32_t> present_codes;  // codes of the present rows, in row order
        const char* median;
    };
    const Case cases[] = {
        {"byte order", {"b", "a", "b", "B"}, {"B", "a", "b"}, {2, 1, 2, 0}, "b"},
        {"missing row", {"x", std::nullopt, "y"}, {"x", "y"}, {0, 1}, "y"},
        {"numbers as texts", {"10", "2", "3", "2"}, {"10", "2", "3"}, {0, 1, 2, 1}, "2"},
        {"empty text is a category", {"", "a", ""}, {"", "a"}, {0, 1, 0}, ""},
    };
    for (const Case& c : cases) {
        const ColumnParts parts = categorical_parts("c", raw::Text{c.values, nullptr});
        EXPECT_EQ(categories(parts), c.categories) << c.name;
        std::vector<std::uint32_t> present;
        for (std::size_t r = 0; r < c.values.size(); ++r) {
            EXPECT_EQ(parts.missing[r] != 0, !c.values[r].has_value()) << c.name;
            if (c.values[r]) {
                present.push_back(parts.codes[r]);
            }
        }
        EXPECT_EQ(present, c.present_codes) << c.name;
        EXPECT_EQ(parts.fill_category, c.median) << c.name;
        EXPECT_EQ(categories(parts)[parts.median_code], c.median) << c.name;
        EXPECT_FALSE(parts.integral);
        EXPECT_FALSE(parts.fill_value.has_value());
    }
}

TEST(CategoricalParts, DictionaryCategoriesAreTheUsedEntries) {
    auto entries = std::make_shared<const raw::Text>(
        raw::Text{{"10", "2", "3", "unused", std::nullopt, "2"}, nullptr});
    const ColumnParts parts =
        categorical_parts("d", raw::Dictionary{{2, 0, 1, 4, -1, 5, 99, 5}, entries});
    // Entries 1 and 5 are both "2": one category. Rows 3, 4 and 6 are missing.
    EXPECT_EQ(categories(parts), (Strings{"10", "2", "3"}));
    EXPECT_EQ(parts.missing, (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 0, 1, 0}));
    EXPECT_EQ(parts.codes[0], 2u);
    EXPECT_EQ(parts.codes[1], 0u);
    EXPECT_EQ(parts.codes[2], 1u);
    EXPECT_EQ(parts.codes[5], 1u);
    EXPECT_EQ(parts.codes[7], 1u);
    EXPECT_EQ(parts.fill_category, "2");  // position 2 of 10, 2, 2, 2, 3

    auto only_y = std::make_shared<const raw::Text>(raw::Text{{"x", "y", "z"}, nullptr});
    EXPECT_EQ(categories(categorical_parts("d", raw::Dictionary{{1, 1}, only_y})), (Strings{"y"}));
}

TEST(CategoricalParts, ManyDistinctTextsKeepTheirOrder) {
    std::vector<std::string> storage;
    for (int i = 0; i < 5000; ++i) {
        storage.push_back("k" + std::to_string((i * 7919) % 5000));
    }
    Texts values(storage.begin(), storage.end());
    const ColumnParts parts = categorical_parts("k", raw::Text{values, nullptr});
    const Strings found = categories(parts);
    ASSERT_EQ(found.size(), 5000u);
    EXPECT_TRUE(std::ranges::is_sorted(found));
    for (std::size_t r = 0; r < storage.size(); ++r) {
        ASSERT_EQ(found[parts.codes[r]], storage[r]);
    }
}

}  // namespace
}  // namespace velmoraine

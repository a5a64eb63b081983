#include "preprocessing/arrange.h"

#include <gtest/gtest.h>

namespace velmoraine {
namespace {

using Numbers = std::vector<std::optional<float>>;

std::vector<RawColumn> inputs3() {
    std::vector<RawColumn> columns;
    columns.emplace_back(raw::Numeric{{1, 0}});
    columns.emplace_back(raw::Numeric{{0, 1}});
    columns.emplace_back(raw::Numeric{{7, 8}});
    return columns;
}

TEST(ArrangeColumns, BuildsDirectAndOneHotColumnsInOrder) {
    const std::vector<InputColumn> inputs = {input::Direct{2}, input::OneHot{{0, 1}, {"a", "b"}}};
    const std::vector<std::string> names = {"x", "g"};
    Result<std::vector<RawColumn>> logical = arrange_columns(inputs3(), inputs, names);
    ASSERT_TRUE(logical);
    ASSERT_EQ(logical->size(), 2u);
    EXPECT_EQ(std::get<raw::Numeric>((*logical)[0]).values, (Numbers{7, 8}));
    EXPECT_EQ(std::get<raw::Dictionary>((*logical)[1]).codes, (std::vector<std::int32_t>{0, 1}));
}

TEST(ArrangeColumns, AnInputUsedTwiceKeepsItsDataBothTimes) {
    const std::vector<InputColumn> inputs = {input::Direct{2}, input::Direct{2}};
    const std::vector<std::string> names = {"x", "y"};
    Result<std::vector<RawColumn>> logical = arrange_columns(inputs3(), inputs, names);
    ASSERT_TRUE(logical);
    EXPECT_EQ(std::get<raw::Numeric>((*logical)[0]).values, (Numbers{7, 8}));
    EXPECT_EQ(std::get<raw::Numeric>((*logical)[1]).values, (Numbers{7, 8}));
}

TEST(ArrangeColumns, RefusesInputsOutsideTheBatch) {
    const std::vector<InputColumn> inputs = {input::OneHot{{0, 3}, {"a", "b"}}};
    const std::vector<std::string> names = {"g"};
    const auto logical = arrange_columns(inputs3(), inputs, names);
    ASSERT_FALSE(logical);
    EXPECT_EQ(logical.error().message, "input column 3 is out of range");
}

TEST(ArrangeColumns, CollapseFailuresNameTheGroup) {
    const std::vector<InputColumn> inputs = {input::OneHot{{0, 2}, {"a", "b"}}};
    const std::vector<std::string> names = {"grp"};
    const auto logical = arrange_columns(inputs3(), inputs, names);
    ASSERT_FALSE(logical);
    EXPECT_EQ(logical.error().message,
              "one-hot group \"grp\" has a value other than 0 or 1 at row 0 in column \"b\": 7");
}

TEST(ArrangeColumns, DatePartsShareOneParseOfTheirInput) {
    std::vector<RawColumn> columns;
    columns.emplace_back(raw::Text{{"2021-03-04 10:30", std::nullopt, "soon"}, nullptr});
    const std::vector<InputColumn> inputs = {input::DatePart{0, "%Y-%m-%d %H:%M", 1},
                                             input::DatePart{0, "%Y-%m-%d %H:%M", 12}};
    const std::vector<std::string> names = {"dMonth", "dHour"};
    Result<std::vector<RawColumn>> logical = arrange_columns(std::move(columns), inputs, names);
    ASSERT_TRUE(logical);
    EXPECT_EQ(std::get<raw::Numeric>((*logical)[0]).values, (Numbers{3, {}, {}}));
    EXPECT_EQ(std::get<raw::Numeric>((*logical)[1]).values, (Numbers{10, {}, {}}));

    // Failures of the parse name the first part's logical column.
    const auto numeric = arrange_columns(inputs3(), inputs, names);
    ASSERT_FALSE(numeric);
    EXPECT_EQ(numeric.error().message, "date column \"dMonth\" must contain strings");
}

TEST(ArrangeColumns, GroupRowNumbersCountFromTheFirstRow) {
    const std::vector<InputColumn> inputs = {input::OneHot{{0, 2}, {"a", "b"}}};
    const std::vector<std::string> names = {"grp"};
    const auto logical = arrange_columns(inputs3(), inputs, names, 5000);
    ASSERT_FALSE(logical);
    EXPECT_EQ(logical.error().message,
              "one-hot group \"grp\" has a value other than 0 or 1 at row 5000 in column \"b\": 7");
}

}  // namespace
}  // namespace velmoraine

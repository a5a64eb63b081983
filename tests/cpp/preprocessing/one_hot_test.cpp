#include "preprocessing/one_hot.h"

#include <gtest/gtest.h>

namespace velmoraine {
namespace {

using Numbers = std::vector<std::optional<float>>;
using Texts = std::vector<std::optional<std::string_view>>;
const std::vector<std::string> names = {"red", "green", "blue"};

TEST(CheckOneHotGroups, ChecksMembersInOrder) {
    struct Case {
        const char* name;
        std::vector<OneHotGroup> groups;
        const char* message;
    };
    const Case cases[] = {
        {"one member",
         {{"color", {0}}},
         "one-hot group \"color\" must contain at least two columns"},
        {"out of range",
         {{"color", {0, 5}}},
         "one-hot group \"color\" contains an out-of-range column"},
        {"twice in a group",
         {{"color", {1, 1}}},
         "column \"green\" belongs to more than one one-hot group"},
        {"in two groups",
         {{"a", {0, 1}}, {"b", {2, 0}}},
         "column \"red\" belongs to more than one one-hot group"},
        {"first failure wins",
         {{"a", {0}}, {"b", {9, 9}}},
         "one-hot group \"a\" must contain at least two columns"},
    };
    for (const Case& c : cases) {
        const auto checked = check_one_hot_groups(c.groups, 3, names);
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error().message, c.message) << c.name;
    }
    const std::vector<OneHotGroup> good = {{"a", {2, 0}}};
    const auto grouped = check_one_hot_groups(good, 3, names);
    ASSERT_TRUE(grouped);
    EXPECT_EQ(*grouped, (std::vector<bool>{true, false, true}));
}

std::vector<RawColumn> columns(std::vector<Numbers> members) {
    std::vector<RawColumn> out;
    for (auto& m : members) {
        out.emplace_back(raw::Numeric{std::move(m)});
    }
    return out;
}

TEST(CollapseOneHot, GivesEachRowItsActiveMember) {
    std::vector<RawColumn> members;
    members.emplace_back(raw::Numeric{{1, 0, 0}});
    members.emplace_back(raw::Text{{"0", "0", "1"}, nullptr});
    auto entries = std::make_shared<const raw::Text>(raw::Text{{"0", "1"}, nullptr});
    members.emplace_back(raw::Dictionary{{0, 1, 0}, entries});
    const Result<raw::Dictionary> collapsed = collapse_one_hot("color", std::move(members), names);
    ASSERT_TRUE(collapsed) << collapsed.error().message;
    EXPECT_EQ(collapsed->codes, (std::vector<std::int32_t>{0, 2, 1}));
    EXPECT_EQ(collapsed->dictionary->values, (Texts{"red", "green", "blue"}));
}

TEST(CollapseOneHot, RefusesRowsWithoutExactlyOneActiveMember) {
    struct Case {
        const char* name;
        std::vector<Numbers> members;
        const char* message;
    };
    const Case cases[] = {
        {"none active",
         {{1, 0}, {0, 0}, {0, 0}},
         "one-hot group \"color\" has no active category at row 1"},
        {"two active",
         {{1, 1}, {0, 0}, {0, 1}},
         "one-hot group \"color\" has multiple active categories at row 1"},
        {"not 0 or 1",
         {{1, 0.5f}, {0, 0.5f}, {0, 0}},
         "one-hot group \"color\" has a value other than 0 or 1 at row 1 in column \"red\": 0.5"},
        {"missing",
         {{1, 0}, {0, std::nullopt}, {0, 1}},
         "one-hot group \"color\" has a missing value at row 1 in column \"green\""},
    };
    for (const Case& c : cases) {
        const auto collapsed = collapse_one_hot("color", columns(c.members), names);
        ASSERT_FALSE(collapsed) << c.name;
        EXPECT_EQ(collapsed.error().message, c.message) << c.name;
    }
}

TEST(CollapseOneHot, RefusesMembersThatAreNoIndicatorColumns) {
    const std::pair<Texts, const char*> cases[] = {
        {{"0", "no"},
         "one-hot group \"color\" must contain only numeric indicator columns, but in column "
         "\"green\" row 1 holds \"no\""},
        {{"1", "inf"}, "column \"color\" contains a non-finite numeric value: row 1 holds \"inf\""},
    };
    for (const auto& [texts, message] : cases) {
        std::vector<RawColumn> members;
        members.emplace_back(raw::Numeric{{1, 0}});
        members.emplace_back(raw::Text{texts, nullptr});
        const auto collapsed = collapse_one_hot("color", std::move(members), names);
        ASSERT_FALSE(collapsed) << message;
        EXPECT_EQ(collapsed.error().message, message);
    }
}

TEST(CollapseOneHot, NamesABadRowOfALargeGroup) {
    const std::size_t rows = 100000;
    Numbers first(rows, 1.0f);
    Numbers second(rows, 0.0f);
    first[77777] = 0.0f;
    const auto collapsed = collapse_one_hot("g", columns({first, second}), names);
    ASSERT_FALSE(collapsed);
    EXPECT_EQ(collapsed.error().message, "one-hot group \"g\" has no active category at row 77777");
}

}  // namespace
}  // namespace velmoraine

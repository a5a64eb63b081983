#include "preprocessing/raw_column.h"

#include <gtest/gtest.h>

namespace velmoraine {
namespace {

using Texts = std::vector<std::optional<std::string_view>>;
using Numbers = std::vector<std::optional<float>>;

RawColumn numeric(Numbers values) {
    return raw::Numeric{std::move(values)};
}
RawColumn text(Texts values) {
    return raw::Text{std::move(values), nullptr};
}

TEST(ValidateRows, ChecksNamesThenRowsThenEqualLengths) {
    struct Case {
        const char* name;
        std::vector<RawColumn> columns;
        std::size_t names;
        const char* message;  // null: accepted
    };
    std::vector<Case> cases;
    cases.push_back({"name count", {numeric({1.0f})}, 2, "X must have one column name per column"});
    cases.push_back({"no columns", {}, 0, "X must contain at least one row"});
    cases.push_back(
        {"no rows", {numeric({}), numeric({1.0f})}, 2, "X must contain at least one row"});
    cases.push_back({"unequal rows",
                     {numeric({1.0f, 2.0f}), text({"a"})},
                     2,
                     "X columns must have the same number of rows"});
    cases.push_back(
        {"equal rows", {numeric({1.0f, std::nullopt}), text({"a", std::nullopt})}, 2, nullptr});
    for (const Case& c : cases) {
        const Result<std::size_t> rows = validate_rows(c.columns, c.names);
        if (c.message == nullptr) {
            ASSERT_TRUE(rows) << c.name;
            EXPECT_EQ(*rows, 2u);
        } else {
            ASSERT_FALSE(rows) << c.name;
            EXPECT_EQ(rows.error().message, c.message) << c.name;
        }
    }
}

TEST(ParseNumeric, DecidesByTheFirstEntryThatIsNoFiniteNumber) {
    const raw::Text mixed{{"1", "2.5", std::nullopt}, nullptr};
    const auto parsed = parse_numeric(mixed, "n");
    ASSERT_TRUE(parsed && *parsed);
    EXPECT_EQ((*parsed)->values, (Numbers{1.0f, 2.5f, std::nullopt}));

    const auto word = parse_numeric(raw::Text{{"1", "x"}, nullptr}, "n");
    ASSERT_TRUE(word);
    EXPECT_FALSE(word->has_value());
    const auto word_first = parse_numeric(raw::Text{{"x", "inf"}, nullptr}, "n");
    ASSERT_TRUE(word_first);
    EXPECT_FALSE(word_first->has_value());

    const std::pair<Texts, const char*> non_finite[] = {
        {{"1", "inf"}, "row 1 holds \"inf\""},
        {{"inf", "x"}, "row 0 holds \"inf\""},
        {{"nan"}, "row 0 holds \"nan\""},
        {{std::nullopt, "1e39"}, "row 1 holds \"1e39\""},
    };
    for (const auto& [values, where] : non_finite) {
        const auto failed = parse_numeric(raw::Text{values, nullptr}, "we\"ight");
        ASSERT_FALSE(failed);
        EXPECT_EQ(
            failed.error().message,
            std::string("column \"we\\\"ight\" contains a non-finite numeric value: ") + where);
    }
    const auto empty = parse_numeric(raw::Text{{std::nullopt, std::nullopt}, nullptr}, "n");
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ((*empty)->values, (Numbers{std::nullopt, std::nullopt}));
}

TEST(IntoSimple, FlattensDictionariesAndKeepsOtherColumns) {
    auto entries = std::make_shared<const raw::Text>(raw::Text{{"a", std::nullopt, "c"}, nullptr});
    const RawColumn flat = into_simple(raw::Dictionary{{0, -1, 1, 2, 3, 0}, entries});
    ASSERT_TRUE(std::holds_alternative<raw::Text>(flat));
    EXPECT_EQ(std::get<raw::Text>(flat).values,
              (Texts{"a", std::nullopt, std::nullopt, "c", std::nullopt, "a"}));
    const RawColumn numbers = into_simple(numeric({1.0f}));
    EXPECT_EQ(std::get<raw::Numeric>(numbers).values, (Numbers{1.0f}));
}

TEST(HasPresent, CountsOnlyRowsThatPointAtAText) {
    auto entries = std::make_shared<const raw::Text>(raw::Text{{std::nullopt, "b"}, nullptr});
    EXPECT_FALSE(has_present(raw::Dictionary{{0, -1, 2}, entries}));
    EXPECT_TRUE(has_present(raw::Dictionary{{0, 1}, entries}));
    EXPECT_FALSE(has_present(numeric({std::nullopt})));
    EXPECT_TRUE(has_present(text({std::nullopt, ""})));
}

}  // namespace
}  // namespace velmoraine

#include "preprocessing/encoder.h"

#include <gtest/gtest.h>

namespace velmoraine {
namespace {

TEST(DateColumns, OneEntryPerDateInputWithItsFirstFormat) {
    const std::vector<InputColumn> inputs = {
        input::Direct{0},
        input::DatePart{3, "%Y", 0},
        input::DatePart{1, "%d", 0},
        input::DatePart{3, "%m", 1},
        input::OneHot{{4, 5}, {"a", "b"}},
        input::DatePart{1, "%d", 1},
    };
    EXPECT_EQ(Encoder::date_columns(inputs), (std::vector<DateColumn>{{3, "%Y"}, {1, "%d"}}));
    EXPECT_TRUE(Encoder::date_columns({}).empty());
}

TEST(DateLayout, ListsThePartNamesOfEachDateInput) {
    Encoder encoder;
    encoder.inputs = {input::DatePart{2, "%Y-%m-%d", 0}, input::Direct{0},
                      input::DatePart{2, "%Y-%m-%d", 1}};
    encoder.columns.resize(3);
    encoder.columns[0].name = "saleYear";
    encoder.columns[1].name = "x";
    encoder.columns[2].name = "saleMonth";
    const std::vector<DateLayout> layout = date_layout(encoder);
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(layout[0].input, 2u);
    EXPECT_EQ(layout[0].format, "%Y-%m-%d");
    EXPECT_EQ(layout[0].names, (std::vector<std::string>{"saleYear", "saleMonth"}));
}

}  // namespace
}  // namespace velmoraine

#include "preprocessing/dates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "../support/arrow_arrays.h"
#include "preprocessing/date_parts.h"
#include "preprocessing/encoder.h"

namespace velmoraine {
namespace {

using testing::batch;
using testing::strings;
using Dates = std::vector<std::optional<DateTime>>;

const DateTime march4{days_from_civil(2021, 3, 4), 0};

TEST(ParseDates, TextsThatDoNotParseAreMissing) {
    const raw::Text texts{{"2021-03-04", std::nullopt, "hello", "1850-01-01"}, nullptr};
    EXPECT_EQ(*parse_dates(texts, "%Y-%m-%d", "d"), (Dates{march4, {}, {}, {}}));
    EXPECT_EQ(*parse_dates(texts, "%Y-%q", "d"), (Dates{{}, {}, {}, {}}));
}

TEST(ParseDates, DictionaryCodesPickTheirParsedEntries) {
    auto entries = std::make_shared<raw::Text>(raw::Text{{"x", "2021-03-04", std::nullopt}, nullptr});
    const raw::Dictionary good{{1, -1, 0, 2, 1}, entries};
    EXPECT_EQ(*parse_dates(good, "%Y-%m-%d", "d"), (Dates{march4, {}, {}, {}, march4}));
    const raw::Dictionary bad{{1, 3}, entries};
    EXPECT_EQ(parse_dates(bad, "%Y-%m-%d", "d").error().message,
              "date column \"d\" has an invalid category code");
    EXPECT_EQ(parse_dates(raw::Numeric{{1.0f}}, "%Y", "d\"x").error().message,
              "date column \"d\\\"x\" must contain strings");
}

Encoder fitted_with_date(std::uint64_t input) {
    const auto b = batch({"n", "when"}, {testing::doubles({1, 2}), strings({"2021-01-01", "2021-03-04"})});
    const std::vector<SavedValue> markers(2);
    const std::vector<DateColumn> dates{{input, "%Y-%m-%d"}};
    return Encoder::fit(*b, markers, 10, false, {}, dates)->encoder;
}

TEST(DateValues, SixteenPartsPerDateColumnAndNaNWhereADateIsMissing) {
    const Encoder encoder = fitted_with_date(1);
    // Other names than in training: date_values does not compare them.
    const auto b = batch({"a", "b"}, {testing::doubles({5, 6}), strings({"2021-03-04", "soon"})});
    const std::vector<SavedValue> markers(2);
    Result<FloatMatrix> values = encoder.date_values_arrow(*b, markers);
    ASSERT_TRUE(values) << values.error().message;
    ASSERT_EQ(values->rows, 2u);
    ASSERT_EQ(values->cols, 16u);
    for (std::size_t part = 0; part < 16; ++part) {
        EXPECT_EQ(values->values[part], date_value(march4, part)) << part;
        EXPECT_TRUE(std::isnan(values->values[16 + part])) << part;
    }
}

TEST(DateValues, ABatchWithoutTheDateColumnFailsInsteadOfReadingPastIt) {
    const Encoder encoder = fitted_with_date(1);
    const auto b = batch({"a"}, {strings({"2021-03-04"})});
    const std::vector<SavedValue> markers(1);
    const Result<FloatMatrix> values = encoder.date_values_arrow(*b, markers);
    ASSERT_FALSE(values);
    EXPECT_EQ(values.error().message, "date column 1 is out of range: the batch has 1 columns");

    Encoder no_dates;
    const Result<FloatMatrix> none = no_dates.date_values_arrow(*b, markers);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->rows, 1u);
    EXPECT_EQ(none->cols, 0u);
}

}  // namespace
}  // namespace velmoraine

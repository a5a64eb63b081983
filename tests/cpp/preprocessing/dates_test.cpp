#include "preprocessing/dates.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(ParseDates, TextsThatDoNotParseAreMissingUnderAFormatThatCompiles) {
    const raw::Text texts{{"2021-03-04", std::nullopt, "hello", "1850-01-01"}, nullptr};
    EXPECT_EQ(*parse_dates(texts, "%Y-%m-%d", "d"), (Dates{march4, {}, {}, {}}));
    EXPECT_EQ(parse_dates(texts, "%Y-%q", "d").error().message,
              "date column \"d\" has an unsupported directive \"%q\" in its format");
}

TEST(ParseDates, DictionaryCodesPickTheirParsedEntries) {
    auto entries =
        std::make_shared<raw::Text>(raw::Text{{"x", "2021-03-04", std::nullopt}, nullptr});
    const raw::Dictionary good{{1, -1, 0, 2, 1}, entries};
    EXPECT_EQ(*parse_dates(good, "%Y-%m-%d", "d"), (Dates{march4, {}, {}, {}, march4}));
    const raw::Dictionary bad{{1, 3}, entries};
    EXPECT_EQ(parse_dates(bad, "%Y-%m-%d", "d").error().message,
              "date column \"d\" has an invalid category code");
    EXPECT_EQ(parse_dates(raw::Numeric{{1.0f}}, "%Y", "d\"x").error().message,
              "date column \"d\\\"x\" must contain strings");
}

Encoder fitted_with_date(std::uint64_t input) {
    const auto b =
        batch({"n", "when"}, {testing::doubles({1, 2}), strings({"2021-01-01", "2021-03-04"})});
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

using Texts = std::vector<std::optional<std::string>>;

Result<EncoderFit> fit_dates(const Texts& texts, const std::string& format,
                             bool allow_new_missing = false) {
    const auto b = batch(
        {"n", "when"},
        {testing::doubles(std::vector<std::optional<double>>(texts.size(), 1.0)), strings(texts)});
    const std::vector<SavedValue> markers(2);
    const std::vector<DateColumn> dates{{1, format}};
    return Encoder::fit(*b, markers, 10, allow_new_missing, {}, dates);
}

TEST(DateFit, RefusesAFormatItCannotReadOrThatNoValueMatches) {
    struct Case {
        Texts texts;
        const char* format;
        const char* message;  // empty: the fit succeeds
    };
    const Case cases[] = {
        {{"2021-03-04", "2021-03-05"},
         "%d/%m/%Y",
         "no value of date column \"when\" matches the format \"%d/%m/%Y\": first value "
         "\"2021-03-04\""},
        {{std::nullopt, "x", "2021-03-04"},
         "%d/%m/%Y",
         "no value of date column \"when\" matches the format \"%d/%m/%Y\": first value \"x\""},
        {{"2021-03-04"},
         "%Y-%m-%d %Q",
         "date column \"when\" has an unsupported directive \"%Q\" in its format"},
        {{"2021-03-04 10:30"},
         "%Y-%m-%d %I:%M",
         "date column \"when\" has \"%I\" without \"%p\" in its format"},
        // Dates outside the year window match their format, but give no date: refused, as
        // a text that is no date is, so that the model takes its own training rows.
        {{"1850-01-01", "1851-01-01"},
         "%Y-%m-%d",
         "date column \"when\" holds \"1850-01-01\" at row 0, a date outside the years 1900 to "
         "2100"},
        {{std::nullopt, std::nullopt}, "%Y-%m-%d", ""},
        {{"2021-03-04", std::nullopt, "hello"},
         "%Y-%m-%d",
         "date column \"when\" holds \"hello\" at row 2, no date in the format \"%Y-%m-%d\""},
        {{"1614853800", "1614940200"}, "%s", ""},
    };
    for (const Case& c : cases) {
        const Result<EncoderFit> fitted = fit_dates(c.texts, c.format);
        if (*c.message == '\0') {
            EXPECT_TRUE(fitted) << c.format << ": " << fitted.error().message;
        } else {
            ASSERT_FALSE(fitted) << c.format;
            EXPECT_EQ(fitted.error().message, c.message);
        }
    }
}

TEST(CheckDates, ADictionaryColumnNamesItsFirstPresentText) {
    auto entries = std::make_shared<raw::Text>(raw::Text{{"x", "y"}, nullptr});
    const raw::Dictionary column{{-1, 1, 0}, entries};
    const Dates none(3);
    EXPECT_EQ(check_dates(column, none, "%Y", "d", DateCheck::some_match, 0).error().message,
              "no value of date column \"d\" matches the format \"%Y\": first value \"y\"");
    EXPECT_EQ(check_dates(column, none, "%Y", "d", DateCheck::every_row, 5).error().message,
              "column \"d\" has a missing value at row 5, but had none during training");
    EXPECT_EQ(check_dates(column, none, "%Y", "d", DateCheck::present_dates, 5).error().message,
              "column \"d\" held dates in the format \"%Y\" during training but row 6 holds "
              "\"y\"");
    EXPECT_TRUE(check_dates(column, none, "%Y", "d", DateCheck::none, 0));
}

Result<FloatMatrix> transform_dates(const Encoder& encoder, const Texts& texts,
                                    const std::vector<SavedValue>& markers = {{}, {}}) {
    const auto b = batch(
        {"n", "when"},
        {testing::doubles(std::vector<std::optional<double>>(texts.size(), 1.0)), strings(texts)});
    return encoder.transform_arrow(*b, markers, 10);
}

TEST(DateTransform, AColumnFittedWithEveryDateRefusesRowsWithoutOne) {
    const Encoder strict = fit_dates({"2021-03-04", "2021-12-31"}, "%Y-%m-%d")->encoder;
    const std::pair<Texts, const char*> cases[] = {
        {{"2021-05-06", "soon"},
         "column \"when\" held dates in the format \"%Y-%m-%d\" during training but row 11 "
         "holds \"soon\""},
        {{"1850-01-01"},
         "column \"when\" held dates of the years 1900 to 2100 during training but row 10 "
         "holds \"1850-01-01\""},
        {{"2021-05-06", "2021-05-07", std::nullopt},
         "column \"when\" has a missing value at row 12, but had none during training"},
    };
    for (const auto& [texts, message] : cases) {
        const Result<FloatMatrix> m = transform_dates(strict, texts);
        ASSERT_FALSE(m) << message;
        EXPECT_EQ(m.error().message, message);
    }
    // Another ISO 8601 spelling of a date is a date.
    const Result<FloatMatrix> iso = transform_dates(strict, {"2021-12-31 00:00:00.000Z"});
    ASSERT_TRUE(iso) << iso.error().message;
    EXPECT_EQ(iso->values, transform_dates(strict, {"2021-12-31"})->values);
}

TEST(DateTransform, OnlyMissingTextsTakeTheFillWhereMissingDatesAreAllowed) {
    const Encoder had_missing =
        fit_dates({"2021-03-04", std::nullopt, "2021-12-31"}, "%Y-%m-%d")->encoder;
    const Encoder allowed = fit_dates({"2021-03-04", "2021-12-31"}, "%Y-%m-%d", true)->encoder;
    // A null, the empty text and a missing spelling are missing dates.
    const Texts missing{std::nullopt, "", "NA"};
    const std::vector<SavedValue> text_markers{{}, {5, ""}};
    // A present text is a date or an error, as a number column's text is a number or an error.
    const std::pair<Texts, const char*> refused[] = {
        {{"2021-05-06", "soon"},
         "column \"when\" held dates in the format \"%Y-%m-%d\" during training but row 11 "
         "holds \"soon\""},
        {{std::nullopt, "1850-01-01"},
         "column \"when\" held dates of the years 1900 to 2100 during training but row 11 "
         "holds \"1850-01-01\""},
    };
    for (const Encoder* encoder : {&had_missing, &allowed}) {
        const Result<FloatMatrix> m = transform_dates(*encoder, missing, text_markers);
        ASSERT_TRUE(m) << m.error().message;
        const Result<FloatMatrix> fill = transform_dates(*encoder, {std::nullopt});
        ASSERT_TRUE(fill) << fill.error().message;
        for (std::size_t row = 0; row < missing.size(); ++row) {
            EXPECT_TRUE(std::equal(fill->values.begin(), fill->values.end(),
                                   m->values.begin() + row * m->cols));
        }
        for (const auto& [texts, message] : refused) {
            const Result<FloatMatrix> bad = transform_dates(*encoder, texts);
            ASSERT_FALSE(bad) << message;
            EXPECT_EQ(bad.error().message, message);
        }
    }
    // A date column without features plays no part in the prediction, nor do its texts.
    const Encoder featureless = fit_dates({"2021-03-04", "2021-03-04"}, "%Y-%m-%d")->encoder;
    const Result<FloatMatrix> m = transform_dates(featureless, {"soon", std::nullopt});
    ASSERT_TRUE(m) << m.error().message;
}

}  // namespace
}  // namespace velmoraine

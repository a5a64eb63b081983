#include "preprocessing/date_parse.h"

#include <gtest/gtest.h>

namespace velmoraine {
namespace {

DateTime at(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0) {
    return {days_from_civil(year, month, day), hour * 3600 + minute * 60 + second};
}

TEST(ParseDate, ReadsTheListedDirectives) {
    struct Case {
        const char* text;
        const char* format;
        std::optional<DateTime> expected;
    };
    const Case cases[] = {
        {"2021-03-04", "%Y-%m-%d", at(2021, 3, 4)},
        {"2021-3-4", "%Y-%m-%d", at(2021, 3, 4)},
        {"2021-03-04 10:30:00", "%Y-%m-%d %H:%M:%S", at(2021, 3, 4, 10, 30)},
        {"20210304103005", "%Y%m%d%H%M%S", at(2021, 3, 4, 10, 30, 5)},
        {"03/04/21", "%m/%d/%y", at(2021, 3, 4)},
        {"03/04/69", "%m/%d/%y", at(2069, 3, 4)},
        {"03/04/70", "%m/%d/%y", at(1970, 3, 4)},
        {"04-Mar-2021", "%d-%b-%Y", at(2021, 3, 4)},
        {"04-mAR-2021", "%d-%b-%Y", at(2021, 3, 4)},
        {"04-March-2021", "%d-%b-%Y", std::nullopt},
        {"September 04, 2021", "%B %d, %Y", at(2021, 9, 4)},
        {"Sep 04, 2021", "%B %d, %Y", std::nullopt},
        {"2021-03-04 10:30:00.125", "%Y-%m-%d %H:%M:%S%.f", at(2021, 3, 4, 10, 30)},
        {"2021-03-04 10:30:00", "%Y-%m-%d %H:%M:%S%.f", at(2021, 3, 4, 10, 30)},
        {"2021-03-04 10:30:00.", "%Y-%m-%d %H:%M:%S%.f", std::nullopt},
        {"2021-03-04 12:05 AM", "%Y-%m-%d %I:%M %p", at(2021, 3, 4, 0, 5)},
        {"2021-03-04 12:05 pm", "%Y-%m-%d %I:%M %p", at(2021, 3, 4, 12, 5)},
        {"2021-03-04 01:05 PM", "%Y-%m-%d %I:%M %p", at(2021, 3, 4, 13, 5)},
        {"2021-03-04 13:05 PM", "%Y-%m-%d %I:%M %p", std::nullopt},
        {"100%", "%H%%", std::nullopt},
        {"10:30 100%", "%H:%M 100%%", at(1900, 1, 1, 10, 30)},
        // Offsets move the instant to UTC, across a day when they must.
        {"2021-03-04T10:30:00+02:00", "%Y-%m-%dT%H:%M:%S%z", at(2021, 3, 4, 8, 30)},
        {"2021-03-04T01:30:00+0230", "%Y-%m-%dT%H:%M:%S%z", at(2021, 3, 3, 23, 0)},
        {"2021-12-31T23:30:00-01:00", "%Y-%m-%dT%H:%M:%S%z", at(2022, 1, 1, 0, 30)},
        {"2021-03-04T10:30:00.5+00:00", "%Y-%m-%dT%H:%M:%S%.f%z", at(2021, 3, 4, 10, 30)},
        {"2021-03-04T10:30:00Z", "%Y-%m-%dT%H:%M:%S%z", at(2021, 3, 4, 10, 30)},
        {"2021-03-04T10:30:00z", "%Y-%m-%dT%H:%M:%S%z", at(2021, 3, 4, 10, 30)},
        {"04/03/2021 10:30 Z", "%d/%m/%Y %H:%M %z", at(2021, 3, 4, 10, 30)},
        {"04/03/2021 10:30 +0100", "%d/%m/%Y %H:%M %:z", at(2021, 3, 4, 9, 30)},
        {"04/03/2021 10:30 Zulu", "%d/%m/%Y %H:%M %z", std::nullopt},
        {"2021-03-04T10:30:00+24:00", "%Y-%m-%dT%H:%M:%S%z", std::nullopt},
        // A time alone falls on 1900-01-01.
        {"10:30:00", "%H:%M:%S", at(1900, 1, 1, 10, 30)},
        {"9:05 pm", "%I:%M %p", at(1900, 1, 1, 21, 5)},
        {"10:30", "%I:%M", std::nullopt},
        // A date alone is at midnight; a lone hour is no time.
        {"2021-03-04 10", "%Y-%m-%d %H", at(2021, 3, 4)},
        {"2021", "%Y", std::nullopt},
        // Calendar and range checks.
        {"2020-02-29", "%Y-%m-%d", at(2020, 2, 29)},
        {"2021-02-29", "%Y-%m-%d", std::nullopt},
        {"2021-13-01", "%Y-%m-%d", std::nullopt},
        {"2021-03-04 10:60", "%Y-%m-%d %H:%M", std::nullopt},
        {"2021-03-04 10:30:60", "%Y-%m-%d %H:%M:%S", std::nullopt},
        {"2021-03-04 24:00", "%Y-%m-%d %H:%M", std::nullopt},
        // An impossible date with a valid time is no date, not a time on 1900-01-01.
        {"2021-02-30 10:30:00", "%Y-%m-%d %H:%M:%S", std::nullopt},
        // The whole text, and nothing else, must be consumed.
        {"2021-03-04 ", "%Y-%m-%d", std::nullopt},
        {" 2021-03-04", "%Y-%m-%d", std::nullopt},
        {"2021/03/04", "%Y/%m/%d %H:%M", std::nullopt},
        {"2021-03-04", "%Y-%m-%d ", std::nullopt},
        // Unix time, negative before 1970, with no year window.
        {"1614853800", "%s", at(2021, 3, 4, 10, 30)},
        {"1614853800.75", "%s%.f", at(2021, 3, 4, 10, 30)},
        {"-86399", "%s", at(1969, 12, 31, 0, 0, 1)},
        {"-4102444800", "%s", at(1840, 1, 1)},
        {"16148-53800", "%s", std::nullopt},
        // Shorthands, a blank-padded day and the day of the year.
        {"2021-03-04 10:30:05", "%F %T", at(2021, 3, 4, 10, 30, 5)},
        {"03/04/21 10:30", "%D %R", at(2021, 3, 4, 10, 30)},
        {" 4 mar 2021", "%e %h %Y", at(2021, 3, 4)},
        {"14 Mar 2021", "%e %b %Y", at(2021, 3, 14)},
        {"2021-063", "%Y-%j", at(2021, 3, 4)},
        {"2020-366", "%Y-%j", at(2020, 12, 31)},
        {"2021-366", "%Y-%j", std::nullopt},
        {"2021-03-04 063", "%Y-%m-%d %j", at(2021, 3, 4)},
        {"2021-03-05 063", "%Y-%m-%d %j", std::nullopt},
        // Weekdays must be those of the date.
        {"Thu, 04 Mar 2021", "%a, %d %b %Y", at(2021, 3, 4)},
        {"thursday 2021-03-04", "%A %Y-%m-%d", at(2021, 3, 4)},
        {"Fri, 04 Mar 2021", "%a, %d %b %Y", std::nullopt},
        {"Thursday, 04 Mar 2021", "%a, %d %b %Y", std::nullopt},
        // Formats that do not compile parse nothing.
        {"2021-03-04", "%Y-%m-%d%", std::nullopt},
        {"2021-03-04", "%Y-%m-%.d", std::nullopt},
        {"2021-03-04 10:30", "%Y-%m-%d %I:%M", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_date(c.text, c.format), c.expected) << c.text << " with " << c.format;
    }
}

TEST(ParseDate, YearFormatsKeepToTheYears1900To2100) {
    struct Case {
        const char* text;
        const char* format;
        bool parses;
    };
    const Case cases[] = {
        {"1850-01-01", "%Y-%m-%d", false},
        {"1899-12-31", "%Y-%m-%d", false},
        {"1900-01-01", "%Y-%m-%d", true},
        {"2100-12-31", "%Y-%m-%d", true},
        {"2101-01-01", "%Y-%m-%d", false},
        // The window applies to the UTC result.
        {"1900-01-01T00:30:00+01:00", "%Y-%m-%dT%H:%M:%S%z", false},
        {"2100-12-31T23:30:00-01:00", "%Y-%m-%dT%H:%M:%S%z", false},
        {"2100-12-31T23:30:00+01:00", "%Y-%m-%dT%H:%M:%S%z", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_date(c.text, c.format).has_value(), c.parses) << c.text;
    }
}

TEST(CompileDateFormat, RefusesWhatItCannotRead) {
    const std::pair<const char*, const char*> cases[] = {
        {"%Y-%m-%d %Q", "an unsupported directive \"%Q\""},
        {"%Z", "an unsupported directive \"%Z\""},
        {"%Y-%-m-%d", "an unsupported directive \"%-m\""},
        {"%Y-%m-%.d", "an unsupported directive \"%.d\""},
        {"%H:%M %:", "an unsupported directive \"%:\""},
        {"%Y-%m-%d%", "an unsupported directive \"%\""},
        {"%Y-%m-%d %I:%M", "\"%I\" without \"%p\""},
        {"%s %z", "\"%s\" with other date or time directives"},
    };
    for (const auto& [format, message] : cases) {
        const Result<DateFormat> compiled = compile_date_format(format);
        ASSERT_FALSE(compiled) << format;
        EXPECT_EQ(compiled.error().message, message) << format;
    }
    EXPECT_TRUE(compile_date_format("100%% %FT%T%:z"));
}

TEST(ParseDate, IsoFormatsReadEveryIsoSpellingOfAnInstant) {
    const char* formats[] = {"%Y-%m-%d",
                             "%Y-%m-%dT%H:%M:%S",
                             "%Y-%m-%d %H:%M",
                             "%Y-%m-%d %H:%M:%S%.f",
                             "%Y-%m-%dT%H:%M:%S%.f%z",
                             "%FT%T"};
    const std::pair<const char*, std::optional<DateTime>> cases[] = {
        {"2018-03-01T10:30:05", at(2018, 3, 1, 10, 30, 5)},
        {"2018-03-01 10:30:05", at(2018, 3, 1, 10, 30, 5)},
        {"2018-03-01t10:30:05", at(2018, 3, 1, 10, 30, 5)},
        {"2018-03-01 10:30:05.250", at(2018, 3, 1, 10, 30, 5)},
        {"2018-03-01T10:30:05.000000000", at(2018, 3, 1, 10, 30, 5)},
        {"2018-03-01 10:30:05+00:00", at(2018, 3, 1, 10, 30, 5)},
        {"2018-03-01T10:30:05.000000+0000", at(2018, 3, 1, 10, 30, 5)},
        {"2018-03-01 10:30:05.000000Z", at(2018, 3, 1, 10, 30, 5)},
        {"2018-03-01 05:30:05-0500", at(2018, 3, 1, 10, 30, 5)},
        {"2018-03-01T00:30:05+14:00", at(2018, 2, 28, 10, 30, 5)},
        {"2018-03-01 10:30", at(2018, 3, 1, 10, 30)},
        {"2018-03-01", at(2018, 3, 1)},
        {"2018-3-1 9:05", at(2018, 3, 1, 9, 5)},
        {"2018-03-01 10", std::nullopt},
        {"2018-03-01 10:30.5", std::nullopt},
        {"2018-03-01T10:30:05.", std::nullopt},
        {"2018-03-01 10:30:05 ", std::nullopt},
        {"2018-03-01 10:30:05+2", std::nullopt},
        {"2018-03-01Z", std::nullopt},
        {"2018-02-29", std::nullopt},
        {"2018/03/01", std::nullopt},
    };
    for (const char* format : formats) {
        ASSERT_TRUE(compile_date_format(format)->any_iso_spelling) << format;
        for (const auto& [text, expected] : cases) {
            EXPECT_EQ(parse_date(text, format), expected) << text << " with " << format;
        }
    }
}

TEST(ParseDate, OtherFormatsAndDetectionReadTheirOwnSpellingOnly) {
    const char* others[] = {
        "%Y/%m/%d",   "%Y%m%d",      "%Y-%m-%d %I:%M %p", "%Y-%m-%dT%H:%M:%S %z",
        "%Y-%m-%d%z", "%Y-%m-%dT%H", "%d-%m-%Y"};
    for (const char* format : others) {
        EXPECT_FALSE(compile_date_format(format)->any_iso_spelling) << format;
        EXPECT_FALSE(parse_date("2018-03-01 10:30:05", format)) << format;
    }
    const DateFormat date = *compile_date_format("%Y-%m-%d");
    EXPECT_EQ(parse_date_exact("2018-03-01", date), at(2018, 3, 1));
    EXPECT_FALSE(parse_date_exact("2018-03-01 10:30:05", date));
    EXPECT_FALSE(parse_date_exact("2018-03-01T10:30:05Z", *compile_date_format("%FT%T")));
}

TEST(ReadDate, TellsADateOutsideTheYearWindowFromNoMatch) {
    struct Case {
        const char* text;
        const char* format;
        DateMatch match;
    };
    const Case cases[] = {
        {"2021-03-04", "%Y-%m-%d", DateMatch::date},
        {"1850-01-01", "%Y-%m-%d", DateMatch::outside_years},
        {"1850-01-01 10:30:00", "%Y-%m-%d", DateMatch::outside_years},
        {"1899-12-31 23:00:00-02:00", "%Y-%m-%dT%H:%M:%S", DateMatch::date},
        {"hello", "%Y-%m-%d", DateMatch::none},
        {"2021-02-30", "%Y-%m-%d", DateMatch::none},
        {"1850", "%Y%m%d", DateMatch::none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_date(c.text, *compile_date_format(c.format)).match, c.match) << c.text;
    }
}

}  // namespace
}  // namespace velmoraine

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
        {"2021-03-04 10:30", "%Y-%m-%d %I:%M", at(2021, 3, 4)},
        {"100%", "%H%%", std::nullopt},
        {"10:30 100%", "%H:%M 100%%", at(1900, 1, 1, 10, 30)},
        // Offsets move the instant to UTC, across a day when they must.
        {"2021-03-04T10:30:00+02:00", "%Y-%m-%dT%H:%M:%S%z", at(2021, 3, 4, 8, 30)},
        {"2021-03-04T01:30:00+0230", "%Y-%m-%dT%H:%M:%S%z", at(2021, 3, 3, 23, 0)},
        {"2021-12-31T23:30:00-01:00", "%Y-%m-%dT%H:%M:%S%z", at(2022, 1, 1, 0, 30)},
        {"2021-03-04T10:30:00.5+00:00", "%Y-%m-%dT%H:%M:%S%.f%z", at(2021, 3, 4, 10, 30)},
        {"2021-03-04T10:30:00Z", "%Y-%m-%dT%H:%M:%S%z", std::nullopt},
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
        {"2021-03-04", "%Y-%m-%d %H:%M", std::nullopt},
        {"2021-03-04", "%Y-%m-%d ", std::nullopt},
        // Unknown directives and a lone percent sign parse nothing.
        {"2021-03-04", "%Y-%m-%d%", std::nullopt},
        {"2021-03-04 063", "%Y-%m-%d %j", std::nullopt},
        {"2021-03-04", "%Y-%m-%.d", std::nullopt},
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

}  // namespace
}  // namespace velmoraine

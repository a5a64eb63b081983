#include "preprocessing/date_parts.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "preprocessing/date_names.h"

namespace velmoraine {
namespace {

std::array<float, date_part_count> parts(const DateTime& date) {
    std::array<float, date_part_count> values{};
    for (std::size_t part = 0; part < date_part_count; ++part) {
        values[part] = date_value(date, part);
    }
    return values;
}

DateTime at(int year, unsigned month, unsigned day, int seconds = 0) {
    return {days_from_civil(year, month, day), seconds};
}

TEST(DateValue, GivesTheSixteenPartsOfADay) {
    using Parts = std::array<float, date_part_count>;
    struct Case {
        DateTime date;
        Parts expected;
    };
    const Case cases[] = {
        // A Friday in ISO week 53 of 2020.
        {at(2021, 1, 1), Parts{2021, 1, 53, 1, 4, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1609459200.0f}},
        // Leap day, the last of February; 10:30:15.
        {at(2024, 2, 29, 37815),
         Parts{2024, 2, 9, 29, 3, 60, 1, 0, 0, 0, 0, 0, 10, 30, 15, 1709202615.0f}},
        // The last second before 1970 counts back from it.
        {at(1969, 12, 31, 86399),
         Parts{1969, 12, 1, 31, 2, 365, 1, 0, 1, 0, 1, 0, 23, 59, 59, -1.0f}},
        // Quarter end on 30 June; the elapsed seconds of 2100 round to the nearest float.
        {at(2100, 6, 30), Parts{2100, 6, 26, 30, 2, 181, 1, 0, 1, 0, 0, 0, 0, 0, 0,
                                static_cast<float>(std::int64_t{4117996800})}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parts(c.date), c.expected) << c.date.days;
    }
    EXPECT_EQ(date_value(at(2100, 12, 31, 86399), 15), 4133980672.0f);
}

// Walks every day of 1900 to 2100 and checks the calendar parts against their definitions
// one day at a time: weekdays cycle, the ISO week advances on Mondays and restarts at the
// Monday of the week holding 4 January, the day of the year restarts on 1 January.
TEST(DateValue, FollowsTheCalendarDayByDay) {
    const std::int32_t first = days_from_civil(1900, 1, 1);
    const std::int32_t last = days_from_civil(2100, 12, 31);
    EXPECT_EQ(date_value({first, 0}, 4), 0.0f);  // 1900-01-01 was a Monday
    EXPECT_EQ(date_value({first, 0}, 2), 1.0f);
    for (std::int32_t day = first + 1; day <= last; ++day) {
        const auto today = parts({day, 0});
        const auto yesterday = parts({day - 1, 0});
        ASSERT_EQ(today[4], std::fmod(yesterday[4] + 1.0f, 7.0f)) << day;
        const bool new_year = today[1] == 1 && today[3] == 1;
        ASSERT_EQ(today[11], new_year ? 1.0f : 0.0f);
        ASSERT_EQ(yesterday[10], new_year ? 1.0f : 0.0f);
        ASSERT_EQ(today[5], new_year ? 1.0f : yesterday[5] + 1.0f) << day;
        ASSERT_EQ(yesterday[6], today[3] == 1 ? 1.0f : 0.0f) << day;
        if (today[4] != 0) {
            ASSERT_EQ(today[2], yesterday[2]) << day;
            continue;
        }
        // A Monday: week 1 when 4 January falls in the next seven days.
        const std::int32_t jan4 =
            days_from_civil(static_cast<int>(date_value({day + 6, 0}, 0)), 1, 4);
        const bool week_one = jan4 >= day && jan4 <= day + 6;
        ASSERT_EQ(today[2], week_one ? 1.0f : yesterday[2] + 1.0f) << day;
        ASSERT_LE(today[2], 53.0f);
    }
}

}  // namespace
}  // namespace velmoraine

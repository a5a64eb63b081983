#include "preprocessing/date_parts.h"

#include <chrono>
#include <cstdint>

namespace velmoraine {
namespace {

using namespace std::chrono;

float flag(bool value) {
    return value ? 1.0f : 0.0f;
}

// ISO 8601 week: the week (Monday to Sunday) belongs to the year of its Thursday, and week
// 1 is the one holding that year's first Thursday.
unsigned iso_week(sys_days day) {
    const unsigned since_monday = weekday{day}.iso_encoding() - 1;
    const sys_days thursday = day + days{3 - static_cast<int>(since_monday)};
    const year iso_year = year_month_day{thursday}.year();
    return static_cast<unsigned>((thursday - sys_days{iso_year / January / 1}).count() / 7 + 1);
}

}  // namespace

float date_value(const DateTime& date, std::size_t part) {
    const sys_days day{days{date.days}};
    const year_month_day ymd{day};
    const auto d = static_cast<unsigned>(ymd.day());
    const auto m = static_cast<unsigned>(ymd.month());
    const bool month_end = ymd.day() == year_month_day_last{ymd.year() / ymd.month() / last}.day();
    switch (part) {
        case 0:
            return static_cast<float>(static_cast<int>(ymd.year()));
        case 1:
            return static_cast<float>(m);
        case 2:
            return static_cast<float>(iso_week(day));
        case 3:
            return static_cast<float>(d);
        case 4:
            return static_cast<float>(weekday{day}.iso_encoding() - 1);
        case 5:
            return static_cast<float>((day - sys_days{ymd.year() / January / 1}).count() + 1);
        case 6:
            return flag(month_end);
        case 7:
            return flag(d == 1);
        case 8:
            return flag(month_end && m % 3 == 0);
        case 9:
            return flag(d == 1 && m % 3 == 1);
        case 10:
            return flag(m == 12 && d == 31);
        case 11:
            return flag(m == 1 && d == 1);
        case 12:
            return static_cast<float>(date.seconds / 3600);
        case 13:
            return static_cast<float>(date.seconds / 60 % 60);
        case 14:
            return static_cast<float>(date.seconds % 60);
        default:
            return static_cast<float>(std::int64_t{date.days} * 86400 + date.seconds);
    }
}

}  // namespace velmoraine

// The sixteen calendar parts of a date-time, by part code (names in date_names.h):
// 0 Year, 1 Month, 2 ISO 8601 week, 3 Day, 4 days since Monday, 5 day of the year, 6 to 11
// the month, quarter and year end and start flags (1 or 0), 12 Hour, 13 Minute, 14 Second,
// 15 seconds since 1970-01-01 (computed in 64 bits, then rounded to a 32-bit float).
//
// Example: 2021-01-01 00:00:00 is a Friday in ISO week 53 of 2020: Year 2021, Month 1,
// Week 53, Day 1, Dayofweek 4, Dayofyear 1, Is_month_start, Is_quarter_start and
// Is_year_start 1, Elapsed 1609459200.
#pragma once

#include <cstddef>

#include "preprocessing/date_parse.h"

namespace velmoraine {

// The value of part `part` (0 to 15) of `date`.
[[nodiscard]] float date_value(const DateTime& date, std::size_t part);

}  // namespace velmoraine

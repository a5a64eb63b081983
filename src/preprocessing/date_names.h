// Names of the sixteen calendar-part columns of a date column: the input name without a
// final "Date" or "date", then the part's name (saledate gives saleYear ... saleElapsed).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmoraine {

constexpr std::size_t date_part_count = 16;

// The part names, by part code 0 to 15.
inline constexpr std::array<std::string_view, date_part_count> date_part_suffixes{
    "Year",           "Month",
    "Week",           "Day",
    "Dayofweek",      "Dayofyear",
    "Is_month_end",   "Is_month_start",
    "Is_quarter_end", "Is_quarter_start",
    "Is_year_end",    "Is_year_start",
    "Hour",           "Minute",
    "Second",         "Elapsed",
};

// The logical name of part `part` of the date column named `input_name`.
[[nodiscard]] inline std::string date_part_name(std::string_view input_name, std::size_t part) {
    std::string_view prefix = input_name;
    if (prefix.ends_with("Date") || prefix.ends_with("date")) {
        prefix.remove_suffix(4);
    }
    std::string name(prefix);
    name += date_part_suffixes[part];
    return name;
}

}  // namespace velmoraine

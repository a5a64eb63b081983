// Parsing date and time texts with strftime-style formats, for exactly these directives:
// %Y year, %y two-digit year (00-69 is 2000-2069, 70-99 is 1970-1999), %m month, %d day,
// %b and %B English month names (abbreviated, full; any letter case), %H 24-hour hour,
// %I 12-hour hour, %M minute, %S second, %p AM or PM, %.f an optional fraction of a second
// (a dot and digits, ignored), %z a UTC offset (+01:00 or +0100), and %% a percent sign.
// Any other character of a format matches itself; the whole text must be consumed.
//
// A parsed text is read, of these, as the first that its fields make: a date-time with an
// offset (converted to UTC), a naive date-time (date, hours and minutes), a date alone (at
// midnight), or, for a format without date directives, a time alone on 1900-01-01. With a
// year directive, results outside the years 1900 to 2100 are refused. Example: with
// "%Y-%m-%dT%H:%M:%S%z", 2021-03-04T10:30:00+02:00 reads as 2021-03-04 08:30:00.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmoraine {

// A naive date-time in whole seconds.
struct DateTime {
    std::int32_t days = 0;     // since 1970-01-01, negative before
    std::int32_t seconds = 0;  // since midnight, 0 to 86399

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// A format split into its items once, so that many texts are parsed without re-reading it.
struct DateFormat {
    enum class Kind : std::uint8_t {
        literal, year, year2, month, day, month_abbr, month_name, hour24, hour12, minute,
        second, am_pm, fraction, offset,
    };
    struct Item {
        Kind kind = Kind::literal;
        std::string literal;  // for Kind::literal
    };
    std::vector<Item> items;
    bool has_year = false;  // %Y or %y: the year window applies
    bool has_date = false;  // a year, month or day directive: no time-alone reading
};

// The items of `format`, or nothing when it holds a directive outside the list (or ends in
// a lone "%"); such a format parses no text.
[[nodiscard]] std::optional<DateFormat> compile_date_format(std::string_view format);

// The date-time of `text` under `format`, or nothing.
[[nodiscard]] std::optional<DateTime> parse_date(std::string_view text, const DateFormat& format);
[[nodiscard]] std::optional<DateTime> parse_date(std::string_view text, std::string_view format);

// The days since 1970-01-01 of a valid proleptic Gregorian date.
[[nodiscard]] std::int32_t days_from_civil(int year, unsigned month, unsigned day);

}  // namespace velmoraine

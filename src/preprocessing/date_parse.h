// Parsing date and time texts with strftime-style formats, for exactly these directives:
// %Y year, %y two-digit year (00-69 is 2000-2069, 70-99 is 1970-1999), %m month, %d day,
// %e day (one leading blank allowed), %j day of the year (1 to 366), %b (or %h) and %B
// English month names (abbreviated, full; any letter case), %a and %A English weekday
// names (abbreviated, full; any letter case), %H 24-hour hour, %I 12-hour hour (only with
// %p), %M minute, %S second, %p AM or PM, %.f an optional fraction of a second (a dot and
// digits, ignored), %z or %:z a UTC offset (+01:00, +0100, or Z or z for UTC), %s seconds
// since 1970-01-01 UTC (an optional minus sign and digits; with no other directive but %.f),
// %% a percent sign, and the shorthands %F (%Y-%m-%d), %T (%H:%M:%S), %D (%m/%d/%y) and %R
// (%H:%M). Any other character of a format matches itself; the whole text must be consumed.
// A weekday is checked, not used: a text whose weekday is not that of its date is no date.
//
// A parsed text is read, of these, as the first that its fields make: a date-time with an
// offset (converted to UTC) or a Unix time, a naive date-time (date, hours and minutes), a
// date alone (at midnight), or, for a format without date directives, a time alone on
// 1900-01-01. With a year directive, results outside the years 1900 to 2100 are refused.
// Example: with "%Y-%m-%dT%H:%M:%S%z", 2021-03-04T10:30:00+02:00 reads as 2021-03-04 08:30:00.
//
// ISO 8601 formats read every ISO 8601 spelling of an instant. A format of that family is
// "%Y-%m-%d", optionally followed by "T" or " " and "%H:%M", then optionally ":%S", then
// optionally "%.f" (after seconds) and "%z" (after a time). Under any of them a text is a
// date, then optionally "T", "t" or a blank and hours:minutes, optional :seconds and
// .fraction, and an optional offset (Z, z, +hh:mm or +hhmm). So a column fitted on Arrow
// timestamps, whose format is "%Y-%m-%dT%H:%M:%S", reads the texts pandas writes for them
// (2018-03-01 00:00:00, 2018-03-01 when every time is midnight, 2018-03-01 00:00:00.250,
// 2018-03-01 00:00:00+00:00), those of polars (2018-03-01T00:00:00.000000+0000) and of
// pyarrow (2018-03-01 00:00:00.000000Z) as the same date-times. parse_date_exact reads a
// format's own spelling only; date detection uses it, so that a proposed format says what
// the sampled texts hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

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
        literal,
        year,
        year2,
        month,
        day,
        day_padded,
        day_of_year,
        month_abbr,
        month_name,
        weekday_abbr,
        weekday_name,
        hour24,
        hour12,
        minute,
        second,
        am_pm,
        fraction,
        offset,
        unix_time,
    };
    struct Item {
        Kind kind = Kind::literal;
        std::string literal;  // for Kind::literal
    };
    std::vector<Item> items;
    bool has_year = false;          // %Y or %y: the year window applies
    bool has_date = false;          // a date directive: no time-alone reading
    bool any_iso_spelling = false;  // an ISO 8601 format: every ISO 8601 spelling reads
};

// How a text reads under a format: a date-time, a date-time outside the years 1900 to 2100
// under a format with a year directive (which then refuses it), or no match at all.
enum class DateMatch : std::uint8_t { date, outside_years, none };

struct DateRead {
    DateMatch match = DateMatch::none;
    DateTime date;  // when `match` is DateMatch::date
};

// The items of `format`. Fails with what is wrong, as a phrase that completes "the format
// has ...": an unsupported directive "%Q" (or a lone "%"), "%I" without "%p", or "%s" with
// other date or time directives.
[[nodiscard]] Result<DateFormat> compile_date_format(std::string_view format);

// How `text` reads under `format`, ISO 8601 spellings included for an ISO 8601 format.
[[nodiscard]] DateRead read_date(std::string_view text, const DateFormat& format);

// The date-time of `text` under `format` (as read_date reads it), or nothing; a format that
// does not compile parses nothing.
[[nodiscard]] std::optional<DateTime> parse_date(std::string_view text, const DateFormat& format);
[[nodiscard]] std::optional<DateTime> parse_date(std::string_view text, std::string_view format);

// The date-time of `text` when it is spelt exactly as `format` says, or nothing.
[[nodiscard]] std::optional<DateTime> parse_date_exact(std::string_view text,
                                                       const DateFormat& format);

// The days since 1970-01-01 of a valid proleptic Gregorian date.
[[nodiscard]] std::int32_t days_from_civil(int year, unsigned month, unsigned day);

}  // namespace velmoraine

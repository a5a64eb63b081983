// Date columns as read: per row the parsed date-time of a raw column under one format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "preprocessing/date_parse.h"
#include "preprocessing/raw_column.h"

namespace velmoraine {

struct Encoder;

// What a date column must hold beyond texts that may or may not parse.
enum class DateCheck : std::uint8_t {
    none,           // any row may give no date
    some_match,     // fitting a declared format: every present text must match it
    present_dates,  // transforming: every present text gives a date, a missing text none
    every_row,      // transforming a column fitted with a date in every row: every row holds one
};

// The check of every input column (none where `by_input` has no entry), and the input
// names that name date columns in messages.
struct DateChecks {
    std::vector<DateCheck> by_input;
    std::span<const std::string> input_names;

    [[nodiscard]] DateCheck of(std::uint64_t input) const {
        return input < by_input.size() ? by_input[input] : DateCheck::none;
    }
};

// The checks at transform, for each date column with features: every_row when its parts had
// no missing value in training and the encoder allows no new missing values, else
// present_dates. Only a missing text may give a missing date: a present text that is no date
// is refused, as a number column refuses a text that is no number.
[[nodiscard]] DateChecks transform_date_checks(const Encoder& encoder);

// Per row the date of a Text column (a text that does not parse, or a missing text, gives
// no date); a Dictionary column's entries are parsed once each, and a code past the
// dictionary's end fails. A Numeric column fails, and so does a format that does not
// compile. `name` names the column in messages.
[[nodiscard]] Result<std::vector<std::optional<DateTime>>> parse_dates(const RawColumn& column,
                                                                       std::string_view format,
                                                                       std::string_view name);

// Fails when the `dates` that `column` gave under `format` break `check`: with some_match,
// when present texts exist and none matches the format (a date outside the years 1900 to
// 2100 matches), then at the first present text that gives no date; with present_dates, at the
// first present text that gives no date; with every_row, at the first row without a date, a
// missing text or a text that gives no date. `name` names the column and `row_numbers` the
// rows.
[[nodiscard]] Status check_dates(const RawColumn& column,
                                 std::span<const std::optional<DateTime>> dates,
                                 std::string_view format, std::string_view name, DateCheck check,
                                 RowNumbers row_numbers);

}  // namespace velmoraine

// The text of an Arrow value, as markers and date parsing see it. Fitting, transforming and
// date detection all render through here, so one value always has one text: booleans
// "true"/"false"; numbers widened to 64 bits in shortest round-trip form without exponent;
// strings as themselves; dates 2021-03-04, times 10:30:00 (a fraction only when non-zero),
// timestamps 2021-03-04T10:30:00, with an RFC 3339 offset (+02:00) when the column carries a
// time zone; any other type through Arrow's own scalar text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <arrow/type_fwd.h>

#include "common/error.h"
#include "common/saved_value.h"
#include "preprocessing/marker.h"
#include "preprocessing/raw_column.h"

namespace velmoraine {

// Reads every row of `array` as text: a null or a text that is missing under `marker` and
// `kept` (text_is_missing) is missing. Strings are viewed in place (the column keeps `array`
// alive); other values are rendered. A value that cannot be rendered fails with `failure`
// followed by Arrow's error text.
[[nodiscard]] Result<raw::Text> read_text(const std::shared_ptr<arrow::Array>& array,
                                          const SavedValue& marker, std::string_view failure,
                                          KeptTexts kept = 0);

// True when row `row` of `array` is null, or for a dictionary array points at a null entry.
[[nodiscard]] bool value_is_null(const arrow::Array& array, std::int64_t row);

// The text of row `row` of `array`, which must not be null; fails with Arrow's error text.
[[nodiscard]] Result<std::string> render_value(const arrow::Array& array, std::int64_t row);

// The calendar date `days` after 1970-01-01 as year-month-day (proleptic Gregorian).
void append_date(std::string& out, std::int64_t days);

// A time of day `ticks` units after midnight, `units_per_second` a power of ten up to 10^9:
// hours:minutes:seconds, and a fraction with one digit per decimal place of the unit only
// when it is not zero.
void append_time_of_day(std::string& out, std::int64_t ticks, std::int64_t units_per_second);

}  // namespace velmoraine

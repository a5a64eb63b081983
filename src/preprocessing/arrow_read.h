// Reading the columns of a record batch into raw columns, one per array, with the column's
// missing-value marker applied: numbers, booleans and strings as they are, dates, times and
// timestamps as their text, dictionaries as codes into their rendered entries.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include <arrow/type_fwd.h>

#include "common/error.h"
#include "common/saved_value.h"
#include "preprocessing/marker.h"
#include "preprocessing/raw_column.h"

namespace velmoraine {

// Reads every array (in parallel) with its marker; the arrays listed in `text_columns` are
// read as text whatever their type; `kept`, when given, holds per array the missing texts
// that stay texts there (text_is_missing). Fails when the marker count differs from the
// array count, or with the failure of one column.
[[nodiscard]] Result<std::vector<RawColumn>> arrow_columns(
    std::span<const std::shared_ptr<arrow::Array>> arrays, std::span<const SavedValue> markers,
    std::span<const std::uint64_t> text_columns, std::span<const KeptTexts> kept = {});

// Reads one array by its type; unsupported types fail with the type's name. Texts (strings,
// dictionary entries, dates) are missing as text_is_missing says; numbers and Booleans as
// their marker says.
[[nodiscard]] Result<RawColumn> arrow_column(const std::shared_ptr<arrow::Array>& array,
                                             const SavedValue& marker, KeptTexts kept = 0);

// The nearest 32-bit float of a 64-bit one, an infinity past the largest finite float.
// Inline: it runs once per value of every 64-bit float column read.
[[nodiscard]] inline float nearest_float(double value) {
    constexpr double largest = std::numeric_limits<float>::max();
    // Half a unit in the last place above the largest float: from there on, an infinity.
    constexpr double overflow = largest + 0x1p103;
    if (std::isfinite(value) && std::fabs(value) > largest) {
        const float limit = std::fabs(value) < overflow ? std::numeric_limits<float>::max()
                                                        : std::numeric_limits<float>::infinity();
        return value < 0 ? -limit : limit;
    }
    return static_cast<float>(value);
}

}  // namespace velmoraine

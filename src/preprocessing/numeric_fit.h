// Fitting a numeric logical column: levels under the IEEE total order, row codes, the median.
//
// Example: 3, 1, 2, 2 gives the levels 1, 2, 3, the codes 2, 0, 1, 1 and the median 2 (the
// value at position 4 / 2 = 2 of 1, 2, 2, 3). Levels follow the IEEE total order, except
// that -0.0 is read as +0.0 (one level, see numeric_fit.cpp).
//
// With a bound on the levels, a column with more distinct values than the bound gets bins of
// about equal row counts instead: each level is the largest value of its bin and a row's code
// is its bin, so that code < t still holds exactly when the value is at most level t - 1.
// 1, 2, ..., 8 with at most 4 levels gives the levels 2, 4, 6, 8 and the codes 0, 0, 1, 1, 2,
// 2, 3, 3. Bins come from the sorted column, or past `bin_sample_rows` present rows from an
// evenly spaced sample of its rows (the top level is then the column's largest value).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "preprocessing/finish.h"

namespace velmoraine {

// Levels, codes (0 for missing rows), missing flags, median and `integral` of a column's
// per-row optional numbers, or a failure naming `name` when a present number is not finite.
// The column must have at least one present number. The numbers are consumed: they are
// released as soon as they are read, before the sort needs its memory. With `max_levels`, a
// column of more distinct values than that is binned into at most `max_levels` levels
// (`binned` is then set); other columns get the same parts as without it.
[[nodiscard]] Result<ColumnParts> numeric_parts(
    std::string_view name, std::vector<std::optional<float>> values,
    std::optional<std::uint32_t> max_levels = std::nullopt);

// Present rows past which bins come from a sample of the column rather than all of it.
inline constexpr std::size_t bin_sample_rows = std::size_t{1} << 17;

// The key that orders floats by the IEEE total order as unsigned integers.
[[nodiscard]] std::uint32_t total_order_key(float value);

// The float of a total-order key.
[[nodiscard]] float from_total_order_key(std::uint32_t key);

}  // namespace velmoraine

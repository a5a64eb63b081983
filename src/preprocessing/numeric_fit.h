// Fitting a numeric logical column: levels under the IEEE total order, row codes, the median.
//
// Example: 3, 1, 2, 2 gives the levels 1, 2, 3, the codes 2, 0, 1, 1 and the median 2 (the
// value at position 4 / 2 = 2 of 1, 2, 2, 3). Levels follow the IEEE total order, except
// that -0.0 is read as +0.0 (one level, see numeric_fit.cpp).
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
// released as soon as they are read, before the sort needs its memory.
[[nodiscard]] Result<ColumnParts> numeric_parts(std::string_view name,
                                                std::vector<std::optional<float>> values);

// The key that orders floats by the IEEE total order as unsigned integers.
[[nodiscard]] std::uint32_t total_order_key(float value);

// The float of a total-order key.
[[nodiscard]] float from_total_order_key(std::uint32_t key);

}  // namespace velmoraine

// Fitting a categorical logical column: categories, row codes and the median category.
//
// Example: "b", "a", "b", "B" gives the categories "B", "a", "b" (byte-wise order), the
// codes 2, 1, 2, 0 and the median category "b" (position 4 / 2 = 2 of "B", "a", "b", "b").
#pragma once

#include <cstdint>
#include <string_view>

#include "preprocessing/finish.h"
#include "preprocessing/raw_column.h"

namespace velmoraine {

// The parts of a Text or Dictionary column with at least one present row (a Numeric column
// is no categorical column and gives empty parts).
[[nodiscard]] ColumnParts categorical_parts(std::string_view name, const RawColumn& column);

}  // namespace velmoraine

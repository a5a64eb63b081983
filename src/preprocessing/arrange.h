// From the input raw columns of a batch to one raw column per logical column.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "preprocessing/column_model.h"
#include "preprocessing/dates.h"
#include "preprocessing/raw_column.h"

namespace velmoraine {

// Builds the logical raw columns in the order of `inputs`: a Direct column as read, a
// OneHot group collapsed into a dictionary column, a DatePart column from the parsed date.
// `logical_names` (one per input) name the columns in messages, and `row_numbers` number
// the rows in them. Input raw columns are moved, not copied, unless two logical
// columns use the same one. A date input column is parsed once, however many parts use it,
// and checked as `date_checks` says; its messages name it by its input name there.
[[nodiscard]] Result<std::vector<RawColumn>> arrange_columns(
    std::vector<RawColumn> input_columns, std::span<const InputColumn> inputs,
    std::span<const std::string> logical_names, RowNumbers row_numbers = {},
    const DateChecks& date_checks = {});

}  // namespace velmoraine

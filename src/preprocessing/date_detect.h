// Proposing date columns from a sample of rows: a column is a date column when every
// sampled text parses with at least one candidate format, and its format is the first such
// candidate in list order. Example: 03/04/2021 and 04/05/2021 keep both "%m/%d/%Y" and
// "%d/%m/%Y", and month first wins; adding 25/12/2021 leaves only "%d/%m/%Y".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <arrow/type_fwd.h>

#include "common/error.h"
#include "common/saved_value.h"
#include "preprocessing/encoder.h"
#include "preprocessing/number_matrix.h"
#include "preprocessing/one_hot.h"

namespace velmoraine {

// Rows examined per column, and the stream of the sample's generator.
inline constexpr std::uint64_t date_sample_rows = 200;
inline constexpr std::uint64_t date_sample_stream = 759856920;

// The 103 candidate formats, in the order they are preferred.
[[nodiscard]] const std::vector<std::string>& date_candidate_formats();

// (input index, format) of every column found to be a date column, in input order. One-hot
// group members are never proposed; the sample is drawn from `seed`, or a fresh seed.
[[nodiscard]] Result<std::vector<DateColumn>> detect_dates(const arrow::RecordBatch& batch,
                                                           std::span<const SavedValue> markers,
                                                           std::span<const OneHotGroup> groups,
                                                           std::optional<std::uint64_t> seed);

// detect_dates on a record batch of the matrix's columns, with NaN as a null, without groups.
[[nodiscard]] Result<std::vector<DateColumn>> detect_matrix_dates(
    const NumberMatrix& matrix, std::span<const SavedValue> markers,
    std::optional<std::uint64_t> seed);

}  // namespace velmoraine

// Training codes of a batch under an encoder fitted on other rows (a sample of a larger
// table): the codes that Encoder::fit would have given those rows, had they been part of its
// batch. A row's native value (its transform) is placed among its feature's cutoffs: code c
// is the number of cutoffs after the first that lie below the value, so that for every
// cutoff t, code < t exactly when the value is at most cutoff t, which is the side that a
// tree split at t sends the value to once its threshold is native again.
//
// Example: levels 1, 2, 3 (cutoffs 1, 1, 2) give 1 the code 0, 3 the code 2, and a number
// between or beyond the levels the code that keeps it on its side of every cutoff: 1.5 takes
// 1 (as 2 does), 0 takes 0 and 7 takes 2. Categories absent from the fit sit half-way
// between their neighbours (transform's rule), so the unseen "b" between "a" and "c" takes
// the code of "c". A missing value follows transform's rule: the fill value's code (and a 1
// in the missing indicator) where the column had missing values in the fit, is a date part,
// or the encoder allows new missing values; otherwise the call fails naming the column and
// row. When the batch holds the fit's rows, the codes equal the fit's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <arrow/type_fwd.h>

#include "common/error.h"
#include "common/saved_value.h"
#include "preprocessing/encoder.h"

namespace velmoraine {

// A row-major matrix of training codes, rows by encoded features.
struct CodeMatrix {
    std::vector<std::uint32_t> codes;
    std::size_t rows = 0;
    std::size_t cols = 0;
    // Per feature, 1 when every row's value is the level its code stands for. A value placed
    // between two levels (a number or category absent from the fit, a bin's inner value)
    // shares its code with a level it differs from, so that an equality split on that code,
    // which matches the level alone once native, would route it otherwise than training did.
    std::vector<std::uint8_t> exact;
};

// The code of a native value under one feature's cutoffs (at least one).
[[nodiscard]] std::uint32_t code_of(float value, std::span<const float> cutoffs);

// The training codes of a batch whose columns are the encoder's inputs, with one marker per
// batch column. A batch without rows gives an empty matrix. `row_numbers` numbers the rows
// in messages.
[[nodiscard]] Result<CodeMatrix> training_codes(const Encoder& encoder,
                                                const arrow::RecordBatch& batch,
                                                std::span<const SavedValue> markers,
                                                RowNumbers row_numbers = {});

}  // namespace velmoraine

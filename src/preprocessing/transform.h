// Encoding a batch with a fitted encoder into native feature values, the matrix the fitted
// forests predict on. Two paths give the same matrix on every batch both accept: the
// general path (read, arrange, one task per logical column, assemble), and the direct path
// for plain numeric batches, which reads each Arrow value once straight into the output. The
// direct path also reads a float matrix in place, as the batch of its columns with NaN as
// null.
//
// Example: a categorical column with the categories "a", "c" gives "a" 0.0, "c" 1.0 and the
// unseen "b" 0.5, half-way between its neighbours ("0" gives -0.5, "d" 1.5).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <arrow/type_fwd.h>

#include "common/error.h"
#include "common/saved_value.h"
#include "preprocessing/encoder.h"

namespace velmoraine {

// True when the batch may take the direct path: every marker is the empty text marker,
// every logical column is input column k as read, numeric and without training missing
// values, and every array is Boolean, an integer or a floating-point array.
[[nodiscard]] bool direct_conditions(const Encoder& encoder, const arrow::RecordBatch& batch,
                                     std::span<const SavedValue> markers);

// The direct path; the batch must meet direct_conditions.
[[nodiscard]] Result<FloatMatrix> transform_direct(const Encoder& encoder,
                                                   const arrow::RecordBatch& batch,
                                                   std::span<const SavedValue> markers,
                                                   RowNumbers row_numbers = {});

// The general path, for any batch whose columns are the training columns.
[[nodiscard]] Result<FloatMatrix> transform_general(const Encoder& encoder,
                                                    const arrow::RecordBatch& batch,
                                                    std::span<const SavedValue> markers,
                                                    RowNumbers row_numbers = {});

// Writes rows [begin, end) of `out` (row-major, features.size() columns): element (r, f)
// is features[f][r].
void assemble_range(std::span<const std::vector<float>* const> features, std::size_t begin,
                    std::size_t end, float* out);

}  // namespace velmoraine

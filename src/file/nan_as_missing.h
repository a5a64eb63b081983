// NaN in the floating-point columns of an Arrow input read as missing values, as the
// estimators read NaN in frames and as a CSV file's "NaN" text reads: one meaning of NaN for
// every input a model predicts. Infinities stay values (and fail as non-finite numbers).
#pragma once

#include <memory>

#include <arrow/record_batch.h>

#include "common/error.h"

namespace velmoraine {

// The batch with every NaN of its float32 and float64 columns turned into a null; the batch
// itself (no copy) when it holds no NaN. A column that gains nulls becomes nullable.
[[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> nan_as_missing(
    const std::shared_ptr<arrow::RecordBatch>& batch);

}  // namespace velmoraine

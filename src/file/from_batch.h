// Prediction straight from a record batch of raw columns, or a float matrix read in place:
// the input is encoded and predicted piece by piece, so that the encoded matrix of a large
// batch never exists whole. A slice holds 16 MiB of float features and outputs (16777216 /
// (4 (e + o)) rows for e features and o outputs per row), at least 1024 rows and at most the
// batch's rows: 10 features and 1 output give slices of 381300 rows. The workers encode and
// predict pieces of a slice's rows divided by their number (at least 1024) at once, in one
// pass over the input; a batch that arrives in parts (a file's) is predicted slice by slice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <arrow/record_batch.h>

#include "classification/classifier_forest.h"
#include "common/error.h"
#include "common/matrix.h"
#include "common/saved_value.h"
#include "forest/forest.h"
#include "preprocessing/encoder.h"
#include "preprocessing/row_numbers.h"

namespace velmoraine {

inline constexpr std::size_t slice_bytes = 16777216;
inline constexpr std::size_t min_slice_rows = 1024;

// Rows per slice for `features` encoded features and `outputs` results per row.
[[nodiscard]] std::size_t slice_rows(std::size_t batch_rows, std::size_t features,
                                     std::size_t outputs);

// Encodes consecutive slices of `slice` rows and appends predict(matrix view) of each;
// predict returns Result<std::vector<T>>. Slices do not copy the batch. Rows in messages are
// numbered by `row_numbers`: from the number of the batch's first row in a larger input, or
// each by its CSV line.
template <class T, class Predict>
[[nodiscard]] Result<std::vector<T>> predict_slices(
    const Encoder& encoder, const arrow::RecordBatch& batch, std::span<const SavedValue> markers,
    std::size_t slice, std::size_t outputs, Predict&& predict, RowNumbers row_numbers = {}) {
    const auto rows = static_cast<std::size_t>(batch.num_rows());
    if (rows == 0) {
        return fail("X must contain at least one row");
    }
    std::vector<T> results;
    results.reserve(rows * outputs);
    for (std::size_t begin = 0; begin < rows; begin += slice) {
        const std::size_t length = std::min(slice, rows - begin);
        const std::shared_ptr<arrow::RecordBatch> part =
            batch.Slice(static_cast<std::int64_t>(begin), static_cast<std::int64_t>(length));
        VLM_ASSIGN_OR_RETURN(FloatMatrix matrix,
                             encoder.transform_arrow(*part, markers, row_numbers.from(begin)));
        VLM_ASSIGN_OR_RETURN(
            std::vector<T> predicted,
            predict(row_major_view(matrix.values.data(), matrix.rows, matrix.cols)));
        results.insert(results.end(), predicted.begin(), predicted.end());
    }
    return results;
}

// One prediction per row of the batch, as predict on its encoded matrix.
[[nodiscard]] Result<std::vector<float>> predict_encoded(const Forest& forest,
                                                         const Encoder& encoder,
                                                         const arrow::RecordBatch& batch,
                                                         std::span<const SavedValue> markers);

// One class per row of the batch.
[[nodiscard]] Result<std::vector<std::uint32_t>> predict_encoded(
    const ClassifierForest& forest, const Encoder& encoder, const arrow::RecordBatch& batch,
    std::span<const SavedValue> markers);

// Class probabilities, rows by n_classes, row-major.
[[nodiscard]] Result<std::vector<float>> predict_proba_encoded(const ClassifierForest& forest,
                                                               const Encoder& encoder,
                                                               const arrow::RecordBatch& batch,
                                                               std::span<const SavedValue> markers);

// The same three, for a float matrix that the encoder reads in place (Encoder::reads_matrix),
// as for the record batch of its columns, named as in training, with NaN as null.
[[nodiscard]] Result<std::vector<float>> predict_encoded(const Forest& forest,
                                                         const Encoder& encoder,
                                                         const NumberMatrix& matrix,
                                                         std::span<const SavedValue> markers);

[[nodiscard]] Result<std::vector<std::uint32_t>> predict_encoded(
    const ClassifierForest& forest, const Encoder& encoder, const NumberMatrix& matrix,
    std::span<const SavedValue> markers);

[[nodiscard]] Result<std::vector<float>> predict_proba_encoded(const ClassifierForest& forest,
                                                               const Encoder& encoder,
                                                               const NumberMatrix& matrix,
                                                               std::span<const SavedValue> markers);

}  // namespace velmoraine

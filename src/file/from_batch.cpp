#include "file/from_batch.h"

#include <algorithm>
#include <variant>

#include "classification/class_queries.h"
#include "forest/queries.h"

namespace velmoraine {
namespace {

std::size_t encoded_features(const Encoder& encoder) {
    return encoder.encoded_to_raw.size();
}

std::size_t matrix_rows(const NumberMatrix& matrix) {
    return std::visit([](const auto& view) { return view.rows; }, matrix);
}

// predict of each encoded slice of the matrix's rows, with `outputs` results a row.
template <class T>
Result<std::vector<T>> predict_matrix(const Encoder& encoder, const NumberMatrix& matrix,
                                      std::span<const SavedValue> markers, std::size_t outputs,
                                      auto&& predict) {
    const std::size_t rows = matrix_rows(matrix);
    return predict_each_slice<T>(
        rows, slice_rows(rows, encoded_features(encoder), outputs), outputs,
        [&](std::size_t begin, std::size_t length) {
            const NumberMatrix part = std::visit(
                [&]<class V>(const MatrixView<V>& view) -> NumberMatrix {
                    MatrixView<V> rows_of = view;
                    rows_of.data += static_cast<std::ptrdiff_t>(begin) * view.row_stride;
                    rows_of.rows = length;
                    return rows_of;
                },
                matrix);
            return encoder.transform_matrix(part, markers, begin);
        },
        predict);
}

}  // namespace

std::size_t slice_rows(std::size_t batch_rows, std::size_t features, std::size_t outputs) {
    const std::size_t per_row = std::max<std::size_t>(1, features + outputs);
    return std::min(std::max(slice_bytes / (4 * per_row), min_slice_rows), batch_rows);
}

Result<std::vector<float>> predict_encoded(const Forest& forest, const Encoder& encoder,
                                           const arrow::RecordBatch& batch,
                                           std::span<const SavedValue> markers) {
    const auto rows = static_cast<std::size_t>(batch.num_rows());
    return predict_slices<float>(encoder, batch, markers,
                                 slice_rows(rows, encoded_features(encoder), 1), 1,
                                 [&](const MatrixView<float>& x) { return predict(forest, x); });
}

Result<std::vector<std::uint32_t>> predict_encoded(const ClassifierForest& forest,
                                                   const Encoder& encoder,
                                                   const arrow::RecordBatch& batch,
                                                   std::span<const SavedValue> markers) {
    const auto rows = static_cast<std::size_t>(batch.num_rows());
    return predict_slices<std::uint32_t>(
        encoder, batch, markers, slice_rows(rows, encoded_features(encoder), 1), 1,
        [&](const MatrixView<float>& x) { return predict(forest, x); });
}

Result<std::vector<float>> predict_proba_encoded(const ClassifierForest& forest,
                                                 const Encoder& encoder,
                                                 const arrow::RecordBatch& batch,
                                                 std::span<const SavedValue> markers) {
    const auto rows = static_cast<std::size_t>(batch.num_rows());
    const std::size_t n_classes = forest.n_classes;
    return predict_slices<float>(
        encoder, batch, markers, slice_rows(rows, encoded_features(encoder), n_classes), n_classes,
        [&](const MatrixView<float>& x) { return predict_proba(forest, x); });
}

Result<std::vector<float>> predict_encoded(const Forest& forest, const Encoder& encoder,
                                           const NumberMatrix& matrix,
                                           std::span<const SavedValue> markers) {
    return predict_matrix<float>(encoder, matrix, markers, 1,
                                 [&](const MatrixView<float>& x) { return predict(forest, x); });
}

Result<std::vector<std::uint32_t>> predict_encoded(const ClassifierForest& forest,
                                                   const Encoder& encoder,
                                                   const NumberMatrix& matrix,
                                                   std::span<const SavedValue> markers) {
    return predict_matrix<std::uint32_t>(
        encoder, matrix, markers, 1,
        [&](const MatrixView<float>& x) { return predict(forest, x); });
}

Result<std::vector<float>> predict_proba_encoded(const ClassifierForest& forest,
                                                 const Encoder& encoder, const NumberMatrix& matrix,
                                                 std::span<const SavedValue> markers) {
    return predict_matrix<float>(
        encoder, matrix, markers, forest.n_classes,
        [&](const MatrixView<float>& x) { return predict_proba(forest, x); });
}

}  // namespace velmoraine

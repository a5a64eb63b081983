#include "file/from_batch.h"

#include <algorithm>

#include "classification/class_queries.h"
#include "forest/queries.h"

namespace velmoraine {
namespace {

std::size_t encoded_features(const Encoder& encoder) {
    return encoder.encoded_to_raw.size();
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

}  // namespace velmoraine

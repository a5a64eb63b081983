#include "file/from_batch.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <variant>

#include "classification/class_queries.h"
#include "common/parallel.h"
#include "common/stop.h"
#include "forest/queries.h"

namespace velmoraine {
namespace {

std::size_t encoded_features(const Encoder& encoder) {
    return encoder.encoded_to_raw.size();
}

std::size_t matrix_rows(const NumberMatrix& matrix) {
    return std::visit([](const auto& view) { return view.rows; }, matrix);
}

// predict of rows [0, rows), `outputs` results a row, the rows [begin, end) encoded by
// transform(begin, end). The rows are cut into pieces that tasks encode and predict on their
// own, so that the rows in flight on all workers together hold about one slice of
// `features` encoded features; one pass over all rows, instead of slice after slice, keeps
// every worker busy to the end. A failure is that of the first failing piece in row order.
template <class T>
Result<std::vector<T>> predict_in_pieces(std::size_t rows, std::size_t features,
                                         std::size_t outputs, auto&& transform, auto&& predict) {
    if (rows == 0) {
        return fail("X must contain at least one row");
    }
    const std::size_t workers = std::max<std::size_t>(worker_count(), 1);
    const std::size_t piece =
        std::max(slice_rows(rows, features, outputs) / workers, min_slice_rows);
    const std::size_t pieces = (rows - 1) / piece + 1;
    std::vector<T> results(rows * outputs);
    std::vector<std::optional<ForestError>> errors(pieces);
    std::atomic<std::size_t> first_failed{pieces};
    parallel_chunks(rows, piece, [&](std::size_t k, std::size_t begin, std::size_t end) {
        if (k > first_failed.load(std::memory_order_relaxed) || stop_requested()) {
            return;
        }
        // On this worker alone, unless it is the only piece: a piece cut again for all
        // workers would give the trees' walk blocks of a few hundred rows, which cost more
        // per row than whole blocks.
        const Status done = with_thread_limit(pieces > 1 ? 1 : 0, [&]() -> Status {
            VLM_ASSIGN_OR_RETURN(FloatMatrix encoded, transform(begin, end));
            VLM_ASSIGN_OR_RETURN(
                std::vector<T> predicted,
                predict(row_major_view(encoded.values.data(), encoded.rows, encoded.cols)));
            std::ranges::copy(predicted,
                              results.begin() + static_cast<std::ptrdiff_t>(begin * outputs));
            return {};
        });
        if (!done) {
            errors[k] = done.error();
            std::size_t seen = first_failed.load(std::memory_order_relaxed);
            while (k < seen && !first_failed.compare_exchange_weak(seen, k)) {
            }
        }
    });
    VLM_TRY(check_stop());
    if (const std::size_t failed = first_failed.load(); failed < pieces) {
        return std::unexpected(std::move(*errors[failed]));
    }
    return results;
}

template <class T>
Result<std::vector<T>> predict_batch(const Encoder& encoder, const arrow::RecordBatch& batch,
                                     std::span<const SavedValue> markers, std::size_t outputs,
                                     auto&& predict) {
    return predict_in_pieces<T>(
        static_cast<std::size_t>(batch.num_rows()), encoded_features(encoder), outputs,
        [&](std::size_t begin, std::size_t end) {
            const std::shared_ptr<arrow::RecordBatch> part = batch.Slice(
                static_cast<std::int64_t>(begin), static_cast<std::int64_t>(end - begin));
            return encoder.transform_arrow(*part, markers, begin);
        },
        predict);
}

template <class T>
Result<std::vector<T>> predict_matrix(const Encoder& encoder, const NumberMatrix& matrix,
                                      std::span<const SavedValue> markers, std::size_t outputs,
                                      auto&& predict) {
    return predict_in_pieces<T>(
        matrix_rows(matrix), encoded_features(encoder), outputs,
        [&](std::size_t begin, std::size_t end) {
            const NumberMatrix part = std::visit(
                [&]<class V>(const MatrixView<V>& view) -> NumberMatrix {
                    MatrixView<V> rows_of = view;
                    rows_of.data += static_cast<std::ptrdiff_t>(begin) * view.row_stride;
                    rows_of.rows = end - begin;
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
    return predict_batch<float>(encoder, batch, markers, 1,
                                [&](const MatrixView<float>& x) { return predict(forest, x); });
}

Result<std::vector<std::uint32_t>> predict_encoded(const ClassifierForest& forest,
                                                   const Encoder& encoder,
                                                   const arrow::RecordBatch& batch,
                                                   std::span<const SavedValue> markers) {
    return predict_batch<std::uint32_t>(
        encoder, batch, markers, 1, [&](const MatrixView<float>& x) { return predict(forest, x); });
}

Result<std::vector<float>> predict_proba_encoded(const ClassifierForest& forest,
                                                 const Encoder& encoder,
                                                 const arrow::RecordBatch& batch,
                                                 std::span<const SavedValue> markers) {
    return predict_batch<float>(
        encoder, batch, markers, forest.n_classes,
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

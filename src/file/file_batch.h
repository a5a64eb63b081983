// What CSV and Arrow file prediction share: the output columns of a model, the text of a
// class label, and the batch operation (encode a record batch, predict it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <arrow/record_batch.h>

#include "common/error.h"
#include "common/saved_value.h"
#include "model/saved_model.h"
#include "preprocessing/row_numbers.h"

namespace velmoraine {

// What one output row holds.
enum class OutputKind { value, label, proba };

[[nodiscard]] OutputKind output_kind(const ModelView& model, bool proba);

// A class label as output text: kind 0 empty, 1 "nan", 2 "true" for text "1" and "false"
// otherwise, any other kind its stored text.
[[nodiscard]] std::string class_text(const SavedValue& label);

// The output column names: "prediction", or "proba_" and each class label's text.
[[nodiscard]] std::vector<std::string> output_names(const ModelView& model, bool proba);

// The model's encoder.
[[nodiscard]] const Encoder& model_encoder(const ModelView& model);

// The model's missing-value markers, one per input column.
[[nodiscard]] std::span<const SavedValue> model_markers(const ModelView& model);

// The model's class labels, empty for a regression model.
[[nodiscard]] std::span<const SavedValue> model_classes(const ModelView& model);

// The position of each of `names` among `columns`, an input file's column names. Fails when
// the file names a column more than once (the model would read one of them unseen):
// "input file has duplicate column names: " and each such name once, quoted, in the order
// they repeat; then when one of `names` is not among `columns`.
[[nodiscard]] Result<std::vector<std::size_t>> input_positions(std::span<const std::string> columns,
                                                               std::span<const std::string> names);

// A model fit for file prediction: a classifier needs one label per class, or prediction
// would read labels that are not there.
[[nodiscard]] Status check_file_model(const ModelView& model);

// One batch's results: per row a value (regression), a class index, or n_classes
// probabilities row after row.
struct BatchResult {
    std::vector<float> values;
    std::vector<std::uint32_t> classes;
};

// Encodes `batch`, whose columns are the encoder's input names in order, and predicts it.
// `row_numbers` numbers its rows in messages.
[[nodiscard]] Result<BatchResult> predict_batch(const ModelView& model,
                                                const arrow::RecordBatch& batch, OutputKind kind,
                                                RowNumbers row_numbers);

// Rows per slice that predict_batch encodes and predicts at a time, for a batch of `rows`.
[[nodiscard]] std::size_t batch_slice_rows(const ModelView& model, OutputKind kind,
                                           std::size_t rows);

// Predicts `rows` encoded rows of `width` features each, row after row, slice by slice as
// predict_batch does.
[[nodiscard]] Result<BatchResult> predict_rows(const ModelView& model, OutputKind kind,
                                               const float* values, std::size_t rows,
                                               std::size_t width);

}  // namespace velmoraine

// CSV file prediction: the input is read record by record into batches of at most
// `batch_size` rows of text, each batch is encoded, predicted and written, in input order, to
// an output of any output format.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/record_batch.h>

#include "common/error.h"
#include "file/csv_reader.h"
#include "file/file_format.h"
#include "file/file_progress.h"
#include "model/saved_model.h"

namespace velmoraine {

// A record batch of one non-nullable Utf8 column per name, holding the texts exactly as read
// (an empty field is the empty text). The batch borrows the columns' memory.
[[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> prediction_columns(
    std::span<const std::string> names, std::span<const ColumnText> columns);

// Predicts the CSV file `input` into `output`, written in `output_format`. The fraction
// `progress` sees is the input's bytes consumed over its size (1 after the last batch).
[[nodiscard]] Status predict_csv(const ModelView& model, std::string_view input,
                                 std::string_view output, FileFormat output_format,
                                 std::uint64_t batch_size, bool proba, FileProgress progress = {});

}  // namespace velmoraine

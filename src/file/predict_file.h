// Prediction of whole files into new files, in bounded batches: a CSV, Arrow IPC or Parquet
// input, by its extension, into a CSV, Arrow IPC or Parquet output, by its extension (see
// file_format.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "file/file_progress.h"
#include "model/saved_model.h"

namespace velmoraine {

// Predicts every row of `input` into `output`, `batch_size` rows at a time. `proba` asks a
// classification model for class probabilities. `progress` is called after each written
// batch; its failure stops the prediction. An output extension that names no output format
// is refused before anything else.
[[nodiscard]] Status predict_file(const ModelView& model, std::string_view input,
                                  std::string_view output, std::uint64_t batch_size, bool proba,
                                  FileProgress progress = {});

}  // namespace velmoraine

// Prediction of whole CSV and Arrow IPC files into new files, in bounded batches.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "file/file_progress.h"
#include "model/saved_model.h"

namespace velmoraine {

// True when the file name's extension is "arrow" or "feather", ignoring ASCII case.
[[nodiscard]] bool is_arrow(std::string_view path);

// Predicts every row of `input` into `output`, `batch_size` rows at a time: CSV to CSV or
// Arrow IPC to Arrow IPC. `proba` asks a classification model for class probabilities.
// `progress` is called after each written batch; its failure stops the prediction.
[[nodiscard]] Status predict_file(const ModelView& model, std::string_view input,
                                  std::string_view output, std::uint64_t batch_size, bool proba,
                                  FileProgress progress = {});

}  // namespace velmoraine

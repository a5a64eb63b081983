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
// batch; its failure stops the prediction. A path holding a NUL byte, then an output
// extension that names no output format, are refused before anything else.
//
// Failures are of two kinds. A failure of the operating system (an input that is not there
// or is a directory, an output directory that is not there, a full disk) keeps the system's
// error number (ForestError::system_error) and names the file. Anything else has none: an
// input that cannot be read as its format ("could not read Parquet file "in.parquet": ..."),
// which names the file and, where it can, the CSV line or the record batch's rows; a value
// the model cannot read, named by its column and its row (a CSV file's line); an argument or
// a model that cannot be used.
[[nodiscard]] Status predict_file(const ModelView& model, std::string_view input,
                                  std::string_view output, std::uint64_t batch_size, bool proba,
                                  FileProgress progress = {});

}  // namespace velmoraine

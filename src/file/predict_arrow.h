// Prediction of record batch files, Arrow IPC and Parquet: every input record batch is
// predicted in slices of at most `batch_size` rows (a slice never spans two input batches),
// and each slice's results are written to the output, of any output format, in input order.
// Input batches are decoded one at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "file/file_format.h"
#include "file/file_progress.h"
#include "model/saved_model.h"

namespace velmoraine {

// Predicts the Arrow IPC or Parquet file `input` (as `input_format` says) into `output`,
// written in `output_format`. The fraction `progress` sees is, for Arrow IPC, the input record
// batches done over their number, a batch predicted in several slices counting in proportion
// to its rows done; for Parquet, the rows done over the file's rows.
[[nodiscard]] Status predict_arrow(const ModelView& model, std::string_view input,
                                   FileFormat input_format, std::string_view output,
                                   FileFormat output_format, std::uint64_t batch_size, bool proba,
                                   FileProgress progress = {});

}  // namespace velmoraine

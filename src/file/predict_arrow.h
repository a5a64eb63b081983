// Arrow IPC file prediction: every input record batch is predicted in slices of at most
// `batch_size` rows (a slice never spans two input batches) and each slice becomes one
// output record batch. Input batches are decoded one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <arrow/type_fwd.h>

#include "common/error.h"
#include "file/file_batch.h"
#include "file/file_progress.h"
#include "model/saved_model.h"

namespace velmoraine {

// The output schema: "prediction" Float32 or Utf8, or one Float32 "proba_" field per class;
// no field is nullable and there is no schema metadata.
[[nodiscard]] std::shared_ptr<arrow::Schema> output_schema(const ModelView& model, bool proba);

// Predicts the Arrow IPC file `input` into the Arrow IPC file `output`. The fraction
// `progress` sees is the input record batches done over their number, a batch predicted in
// several slices counting in proportion to its rows done.
[[nodiscard]] Status predict_arrow(const ModelView& model, std::string_view input,
                                   std::string_view output, std::uint64_t batch_size, bool proba,
                                   FileProgress progress = {});

}  // namespace velmoraine

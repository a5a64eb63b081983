// Compilation of one model into a standalone predictor executable.
#pragma once

#include <string_view>

#include "common/error.h"
#include "compiled/project.h"
#include "model/saved_model.h"

namespace velmoraine {

// Validates `model`, generates the predictor project (compiled/project.h) in a new build
// directory under TMPDIR, builds it with the build tool (compiled/build_tool.h) and puts the
// product at `output` atomically: a failure leaves an existing file there unchanged. The
// build directory is removed on every path. A portable folder (compiled/portable_folder.h)
// goes to an `output` that is absent or an empty directory, and is refused otherwise before
// anything is built.
[[nodiscard]] Status compile_model(const ModelView& model, std::string_view output,
                                   PredictorForm form = PredictorForm::executable);

}  // namespace velmoraine

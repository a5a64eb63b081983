// Compilation of one model into a standalone predictor executable.
#pragma once

#include <string_view>

#include "common/error.h"
#include "model/saved_model.h"

namespace velmoraine {

// Validates `model`, generates the predictor project (compiled/project.h) in a new build
// directory under TMPDIR, builds it with the build tool (compiled/build_tool.h) and puts the
// product at `output` atomically: a failure leaves an existing file there unchanged. The
// build directory is removed on every path.
[[nodiscard]] Status compile_model(const SavedModel& model, std::string_view output);

}  // namespace velmoraine

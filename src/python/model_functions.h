// Module functions that save a fitted model to a model file and load one back, and that
// compile one into a standalone predictor.
#pragma once

#include "python/numpy_api.h"

namespace velmoraine::python {

// Null-terminated method table: _save_regression, _save_classification, _load_model.
extern PyMethodDef model_functions[];

// Null-terminated method table: _compile_regression, _compile_classification; registered
// after the file prediction functions.
extern PyMethodDef compile_functions[];

}  // namespace velmoraine::python

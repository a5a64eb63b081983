// Module functions that save a fitted model to a model file and load one back, predict
// whole files with one, and compile one into a standalone predictor.
#pragma once

#include "python/numpy_api.h"

namespace velmoraine::python {

// Null-terminated method table: _save_regression, _save_classification, _load_model,
// _predict_regression_file, _predict_classification_file.
extern PyMethodDef model_functions[];

// Null-terminated method table: _compile_regression, _compile_classification; registered
// after model_functions.
extern PyMethodDef compile_functions[];

}  // namespace velmoraine::python
